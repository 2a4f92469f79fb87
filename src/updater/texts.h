// The self-update's own rejection and log texts, word for word: the page
// shows or logs them unchanged.
#pragma once

#include <string_view>

namespace ornave::updater::texts {

inline constexpr std::string_view kTooSmall = "다운로드 크기가 비정상적으로 작습니다.";
inline constexpr std::string_view kDigestMismatch = "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.";
// Each of these is followed by the underlying reason.
inline constexpr std::string_view kSignatureBase64 = "서명 base64 디코드 실패: ";
inline constexpr std::string_view kSignatureUtf8 = "서명 텍스트 디코드 실패: ";
inline constexpr std::string_view kSignatureParse = "서명 파싱 실패: ";
inline constexpr std::string_view kPublicKey = "공개키 디코드 실패: ";
inline constexpr std::string_view kSignatureInvalid = "서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.";
inline constexpr std::string_view kNoExeParent = "exe 부모 경로 없음";
// Our own: a build without an update key installs nothing; the page looks
// for the code word before the colon.
inline constexpr std::string_view kNoUpdateKey =
    "no_update_key: 이 빌드에는 업데이트 서명 공개키가 없어 업데이트를 설치할 수 없습니다.";
// Our own: a second install_update while one is under way.
inline constexpr std::string_view kInstallRunning = "업데이트 설치가 이미 진행 중입니다.";

}  // namespace ornave::updater::texts

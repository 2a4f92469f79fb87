// PKCE (RFC 7636, S256) values of one browser sign-in.
//
//   std::string verifier = random_pkce_string(64);
//   std::string challenge = pkce_challenge(verifier);  // 43 characters, base64url
#pragma once

#include <string>
#include <string_view>

namespace ornave::auth {

// `length` characters drawn uniformly from "A-Za-z0-9-._~" (66 symbols) by
// the system's cryptographic generator.
std::string random_pkce_string(std::size_t length);

// base64url without padding of SHA-256(verifier).
std::string pkce_challenge(std::string_view verifier);

}  // namespace ornave::auth

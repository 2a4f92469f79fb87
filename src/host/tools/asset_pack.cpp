// Build-time packer of the page: compresses every file of the built front end
// with Brotli into one blob and writes the C++ table that describes it.
//
//   asset_pack <dist dir> <out dir>
//     <out dir>/assets.bin         the stored bytes of every file, back to back
//     <out dir>/asset_table.cpp    the sorted entries, the blob (pulled in with
//                                  the assembler's .incbin, not as an array
//                                  literal: the fonts make megabytes), and the
//                                  script bundle's "'sha256-…'" policy hash
//
// The script element of index.html must already carry integrity="sha256-…"
// with the same hash (the Vite build adds it); a mismatch fails the build, so a
// page that the policy would refuse never ships.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
  std::string stored;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "asset_pack: %s\n", message.c_str());
  std::exit(1);
}

std::optional<std::string> try_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

std::string read_file(const fs::path& p) {
  std::optional<std::string> bytes = try_read(p);
  if (!bytes) die("cannot read " + p.string());
  return std::move(*bytes);
}

// Writes only when the content differs, so an unchanged page rebuilds nothing.
void write_if_changed(const fs::path& p, const std::string& content) {
  if (std::optional<std::string> old = try_read(p); old && *old == content) return;
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + tmp.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string compress(const std::string& in, BrotliEncoderMode mode) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli failed");
  }
  out.resize(size);
  return out;
}

BrotliEncoderMode mode_for(const std::string& key) {
  for (const char* ext : {".ttf", ".otf", ".woff", ".woff2"}) {
    if (key.size() >= std::strlen(ext) && key.compare(key.size() - std::strlen(ext), std::string::npos, ext) == 0)
      return BROTLI_MODE_FONT;
  }
  return BROTLI_MODE_GENERIC;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("sha256-") + b64;
}

// A C++ string literal for a key (keys are paths: plain printable bytes, but
// escape anything else rather than trust it).
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: asset_pack <dist dir> <out dir>");
  if (sodium_init() < 0) die("libsodium did not start");
  const fs::path dist = argv[1];
  const fs::path out_dir = argv[2];
  fs::create_directories(out_dir);

  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    files.push_back({key, read_file(e.path()), {}});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  auto index = std::find_if(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; });
  if (index == files.end()) die(dist.string() + " holds no index.html");

  // The page's one script element names the bundle and its integrity.
  std::string script_hash;
  {
    static const std::regex tag_re(R"(<script\b[^>]*>)");
    static const std::regex src_re(R"re(\ssrc="(/[^"]+)")re");
    static const std::regex integrity_re(R"re(\sintegrity="([^"]+)")re");
    const std::string& html = index->bytes;
    auto tags = std::distance(std::sregex_iterator(html.begin(), html.end(), tag_re), std::sregex_iterator());
    if (tags > 1) die("index.html holds more than one script element");
    std::smatch tag;
    if (std::regex_search(html, tag, tag_re)) {
      std::string t = tag.str();
      std::smatch src, integrity;
      if (!std::regex_search(t, src, src_re)) die("the script element of index.html has no root-relative src");
      auto bundle = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.key == src[1].str(); });
      if (bundle == files.end()) die("the script bundle " + src[1].str() + " is not in " + dist.string());
      std::string source = sha256_source(bundle->bytes);
      if (!std::regex_search(t, integrity, integrity_re) || integrity[1].str() != source) {
        die("the script element's integrity does not match the bundle (" + source + ")");
      }
      script_hash = "'" + source + "'";
    }
  }

  // Compress in parallel: the fonts dominate and take seconds each at the
  // highest quality. Compressed files are kept by content digest, so a page
  // rebuild re-packs only what changed.
  const fs::path cache = out_dir / "cache";
  fs::create_directories(cache);
  std::vector<std::string> cache_names(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  unsigned n = std::max(1u,
                        std::min<unsigned>(std::thread::hardware_concurrency(), static_cast<unsigned>(files.size())));
  for (unsigned i = 0; i < n; ++i) {
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < files.size();) {
        std::string name = sha256_source(files[k].bytes).substr(7);
        std::replace(name.begin(), name.end(), '/', '_');
        cache_names[k] = name + ".br";
        const fs::path cached = cache / cache_names[k];
        if (std::optional<std::string> hit = try_read(cached)) {
          files[k].stored = std::move(*hit);
          continue;
        }
        files[k].stored = compress(files[k].bytes, mode_for(files[k].key));
        write_if_changed(cached, files[k].stored);
      }
    });
  }
  for (auto& w : workers) w.join();
  // Only this page's files stay cached.
  for (const auto& e : fs::directory_iterator(cache)) {
    if (std::find(cache_names.begin(), cache_names.end(), e.path().filename().string()) == cache_names.end())
      fs::remove(e.path());
  }

  std::string blob;
  for (const File& f : files) blob += f.stored;
  std::ostringstream table;
  // The blob's digest makes the table change whenever the blob does, so the
  // .incbin is assembled again even when no size changed.
  table << "// Generated by asset_pack from the built front end. Do not edit.\n"
        << "// blob " << sha256_source(blob) << "\n"
        << "#include \"config/assets.h\"\n\n"
        << "extern \"C\" const unsigned char ornave_asset_blob[];\n"
        << "__asm__(\".section .rodata\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".type ornave_asset_blob, @object\\n\"\n"
        << "        \"ornave_asset_blob:\\n\"\n"
        << "        \".incbin \\\"" << fs::absolute(out_dir / "assets.bin").string() << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "namespace ornave {\nnamespace {\n\n"
        << "constexpr AssetEntry kEntries[] = {\n";
  std::size_t offset = 0;
  for (const File& f : files) {
    table << "    {" << literal(f.key) << ", " << offset << "u, " << f.stored.size() << "u, " << f.bytes.size()
          << "u},\n";
    offset += f.stored.size();
  }
  table << "};\n\n"
        << "}  // namespace\n\n"
        << "const AssetDescriptor& embedded_assets() {\n"
        << "  static const AssetTable table(kEntries, ornave_asset_blob);\n"
        << "  static const AssetDescriptor descriptor{&table, AssetCspHashes{{"
        << (script_hash.empty() ? "" : literal(script_hash)) << "}, {{\"/index.html\", {}}}}};\n"
        << "  return descriptor;\n"
        << "}\n\n"
        << "}  // namespace ornave\n";

  write_if_changed(out_dir / "assets.bin", blob);
  write_if_changed(out_dir / "asset_table.cpp", table.str());
  std::printf("asset_pack: %zu files, %zu bytes stored\n", files.size(), blob.size());
  return 0;
}

// AssetTable: the page's files, Brotli-compressed at build time and embedded in
// the executable, looked up by their path inside the own-page origin.
//
//   const AssetTable& t = *embedded_assets().table;
//   if (const AssetEntry* e = t.resolve("/settings")) {   // -> "/index.html"
//     std::optional<std::string> bytes = t.read(*e);        // decompressed
//     content_type_for(e->key);                              // "text/html"
//   }
//
// The generated part (the entries, the blob and the script hash) comes from
// src/host/tools/asset_pack.cpp; tests build tables of their own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ornave {

struct AssetEntry {
  std::string_view key;     // "/index.html": begins with "/", exact and case-sensitive
  std::size_t offset;       // of the stored bytes in the blob
  std::size_t stored_size;  // Brotli-compressed
  std::size_t size;         // of the file itself
};

class AssetTable {
 public:
  // `entries` sorted by key (byte order); `blob` holds every entry's stored bytes.
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob) : entries_(entries), blob_(blob) {}

  // The entry of exactly this key, or nullptr.
  const AssetEntry* find(std::string_view key) const;
  // The entry that answers a request for `path`: the exact key, then the key
  // with ".html" appended, then the key followed by "/index.html", then
  // "/index.html" itself. nullptr only when the table has no "/index.html".
  const AssetEntry* resolve(std::string_view path) const;

  std::string_view stored(const AssetEntry& e) const {
    return {reinterpret_cast<const char*>(blob_) + e.offset, e.stored_size};
  }
  // The decompressed file, or nullopt when the stored bytes do not decode to
  // exactly `size` bytes.
  std::optional<std::string> read(const AssetEntry& e) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
};

// The policy hashes computed at build time: "'sha256-<base64>'" of the script
// bundle, and per page the hashes of its inline scripts (none for our page).
struct AssetCspHashes {
  struct Page {
    std::string_view key;
    std::vector<std::string_view> script_hashes;
  };
  std::vector<std::string_view> global_script;
  std::vector<Page> pages;
};

// What `run` hands to the context thread.
struct AssetDescriptor {
  const AssetTable* table = nullptr;
  AssetCspHashes hashes;
};

// The table compiled into this executable (generated at build time).
const AssetDescriptor& embedded_assets();

// Content type by file extension: "text/html", "text/javascript", "text/css",
// "image/svg+xml", fonts by their kind; application/octet-stream otherwise.
std::string_view content_type_for(std::string_view key);
bool is_html_key(std::string_view key);

}  // namespace ornave

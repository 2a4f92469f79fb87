/*
 * Checks how a path finds its entry in the packed asset table, how compressed bytes are read back,
 * which content type a key gets, and what page answer is made from these. Fixture compresses a few
 * in-memory files into one blob and records where each one lies. Its table() passes a raw pointer
 * into that blob, so a test keeps the Fixture in a local for as long as it uses the table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/assets.h"
#include "config/security_policy.h"
#include "host/page_answer.h"

namespace ornave {
namespace {

// A small table built the way the packer builds it: sorted keys, one blob.
class Fixture {
 public:
  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    // Pairs compare by key first, so "/docs" comes before "/docs/index.html" whatever order a test
    // lists them in.
    std::sort(files.begin(), files.end());
    for (auto& [key, bytes] : files) {
      // Holds the buffer's capacity on the way in; the encoder overwrites it with the number of
      // bytes written, to which the buffer is then cut.
      std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      keys_.push_back(key);
      // The offset is the blob's length before this file is appended: 0 for the first file, the
      // first one's compressed size for the second.
      entries_.push_back({{}, blob_.size(), out.size(), bytes.size()});
      blob_ += out;
    }
    // Keys are filled in once keys_ has stopped growing, since growth can move the strings and
    // would break a view taken earlier.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_[i].key = keys_[i];
  }
  AssetTable table() const { return AssetTable(entries_, reinterpret_cast<const unsigned char*>(blob_.data())); }
  std::vector<AssetEntry>& entries() { return entries_; }

 private:
  std::vector<std::string> keys_;
  std::vector<AssetEntry> entries_;
  std::string blob_;
};

Fixture page_files() {
  return Fixture({{"/index.html", "<!doctype html><p>root"},
                  {"/about.html", "<p>about"},
                  {"/docs/index.html", "<p>docs"},
                  {"/docs", "plain docs file"},
                  {"/assets/index-abc.js", "console.log(1)"},
                  {"/assets/index-abc.css", "body{}"},
                  {"/fonts/SUIT-Variable.ttf", std::string(5000, 'f')},
                  {"/empty.txt", ""}});
}

struct Lookup {
  const char* path;
  const char* key;
};

TEST(AssetTable, LookupOrderExactThenHtmlThenIndexThenRoot) {
  Fixture f = page_files();
  AssetTable t = f.table();
  // "/about" has no key of its own and is found with ".html" added; "/nowhere" matches no form and
  // ends at the root page.
  for (Lookup c : {Lookup{"/index.html", "/index.html"}, Lookup{"/about", "/about.html"},
                   Lookup{"/about.html", "/about.html"}, Lookup{"/docs", "/docs"},  // exact beats /docs/index.html
                   Lookup{"/docs/", "/index.html"},                                 // "/docs//index.html" is no key
                   Lookup{"/nowhere", "/index.html"}, Lookup{"/", "/index.html"},
                   Lookup{"/About", "/index.html"},  // case-sensitive
                   Lookup{"/assets/index-abc.js", "/assets/index-abc.js"}}) {
    const AssetEntry* e = t.resolve(c.path);
    // Stops the test here on null, before the entry is read.
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
}

// With both files present the ".html" form wins. The second table lacks it, which shows that the
// index form is reached at all.
TEST(AssetTable, IndexFormIsTriedAfterHtmlForm) {
  Fixture f({{"/index.html", "root"}, {"/guide/index.html", "guide index"}, {"/guide.html", "guide page"}});
  EXPECT_EQ(f.table().resolve("/guide")->key, "/guide.html");
  Fixture g({{"/index.html", "root"}, {"/guide/index.html", "guide index"}});
  EXPECT_EQ(g.table().resolve("/guide")->key, "/guide/index.html");
}

TEST(AssetTable, ReadsBackEveryFileAndRefusesDamagedBytes) {
  Fixture f = page_files();
  AssetTable t = f.table();
  EXPECT_EQ(t.read(*t.find("/docs/index.html")), "<p>docs");
  EXPECT_EQ(t.read(*t.find("/fonts/SUIT-Variable.ttf"))->size(), 5000u);
  // An empty file reads back as an empty string, which is not the nullopt of a failed read.
  EXPECT_EQ(t.read(*t.find("/empty.txt")), "");
  // A size that disagrees with the stream is a damaged table, not a short file.
  f.entries()[0].size += 1;
  // Entry 0 is "/about.html", the first in key order. A new table is made because t was built
  // before the change.
  EXPECT_EQ(f.table().read(f.entries()[0]), std::nullopt);
}

TEST(AssetTable, NoIndexMeansNoAnswer) {
  Fixture f({{"/a.js", "x"}, {"/b.js", "y"}});
  // The table has "/b.js", but that is none of the forms tried for "/b", and there is no root page
  // to fall back on.
  EXPECT_EQ(f.table().resolve("/b"), nullptr);
}

TEST(AssetTable, ContentTypesByExtension) {
  struct C {
    const char* key;
    const char* type;
  };
  // The keys need not be in a table: the type follows from the name alone, and one without an
  // extension gets the general binary type.
  for (C c :
       {C{"/index.html", "text/html"}, C{"/assets/index-x.js", "text/javascript"}, C{"/assets/index-x.css", "text/css"},
        C{"/logo-ornave.svg", "image/svg+xml"}, C{"/fonts/Poppins-Bold.ttf", "font/ttf"}, C{"/f.woff2", "font/woff2"},
        C{"/noext", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
  }
}

TEST(PageAnswer, HtmlCarriesThePolicyWithTheBundleHashOthersCarryNone) {
  Fixture f = page_files();
  AssetTable t = f.table();
  SecurityPolicy policy = make_security_policy("https://api.ornave.app");
  AssetCspHashes hashes{{"'sha256-AAAA'"}, {{"/index.html", {}}}};

  // An unknown route gets the root page with status 200, not a 404.
  host::PageAnswer page = host::answer_page_request(t, policy, hashes, "/missing/route");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, "<!doctype html><p>root");
  // Must hold before headers[0] is read.
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  // The semicolon in the searched text makes the hash the last source of script-src. Browsers
  // ignore 'none' when another source stands beside it.
  EXPECT_NE(page.headers[0].second.find("script-src 'none' 'sha256-AAAA';"), std::string::npos);

  for (const char* path : {"/assets/index-abc.js", "/assets/index-abc.css", "/fonts/SUIT-Variable.ttf"}) {
    host::PageAnswer a = host::answer_page_request(t, policy, hashes, path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_TRUE(a.headers.empty()) << path;
  }
  EXPECT_EQ(host::answer_page_request(t, policy, hashes, "/assets/index-abc.js").content_type, "text/javascript");
}

TEST(PageAnswer, EmptyTableAnswersNotFound) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{});
  SecurityPolicy policy = make_security_policy("https://api.ornave.app");
  // Without entries even the root fallback is missing, so a request for the index itself ends in
  // 404.
  EXPECT_EQ(host::answer_page_request(f.table(), policy, {}, "/index.html").status, 404);
}

}  // namespace
}  // namespace ornave

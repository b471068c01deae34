// Self-update against a loopback update host, with packages signed by the real `minisign`
// tool. The "installed program" is a copy of /bin/false; a good update replaces it with
// /bin/true, so running it tells which one is installed.
#include "services/updater.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "claude/claude_child.hpp"
#include "claude/claude_process.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "http_server.hpp"
#include "minisign_keys.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::MinisignKeyPair;
using testing::TempDir;
using testing::TestApp;

// Reads the whole file as bytes. A missing file gives an empty string, because inserting from an
// unopened stream buffer inserts nothing; the pid wait loop further down relies on this.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Truncates and rewrites the file in binary mode. The stream is a temporary, so it is flushed and
// closed at the end of the statement, before the next line reads or runs the file.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The update host: a manifest and one package, both replaceable per test.
struct UpdateHost {
  // Loopback server whose per-route replies the two helpers below replace; the tests also inspect
  // the requests it records.
  testing::HttpTestServer server;

  // The status goes through unchanged, so a test can serve 204 with an empty body or 500 with a
  // text body.
  void manifest(int status, const std::string& body) {
    server.reply("GET", "/latest.json", testing::Reply::json(status, body));
  }
  // With length_known false the reply carries no Content-Length, so the client cannot know the
  // total; UnknownLengthDownloadsLogNoProgress depends on this.
  void package(int status, const std::string& bytes, bool length_known = true) {
    testing::Reply r;
    r.status = status;
    r.body = bytes;
    r.content_type = "application/octet-stream";
    r.no_content_length = !length_known;
    server.reply("GET", "/pkg/lumivane", r);
  }
  // Absolute URL on the loopback host for a path, query included.
  std::string url(const std::string& path) const { return server.url() + path; }
};

// Each test gets a fresh temporary folder with two key pairs, an install folder holding a runnable
// copy of /bin/false, and its own host. The members are initialised in declaration order, so dir
// must stay first: the key pairs and paths are built from it.
class Updates : public ::testing::Test {
 protected:
  TempDir dir;
  // Only `ours` is trusted through settings(); `theirs` signs packages that must be refused.
  MinisignKeyPair ours{dir / "keys-ours"};
  MinisignKeyPair theirs{dir / "keys-theirs"};
  UpdateHost host;
  std::filesystem::path install_dir = dir / "opt";
  std::filesystem::path installed = install_dir / "lumivane";
  // /bin/false exits with 1 and /bin/true with 0, which is how run_installed tells the old program
  // from the new one.
  std::string old_program = read_file("/bin/false");
  std::string new_program = read_file("/bin/true");

  // Mode 0755 makes the copy executable, so run_installed can start it.
  void SetUp() override {
    std::filesystem::create_directories(install_dir);
    write_file(installed, old_program);
    std::filesystem::permissions(installed, std::filesystem::perms(0755));
  }

  // Loopback plain http is accepted only because allow_loopback_http is set; the endpoint test
  // shows it is refused otherwise. Every version in these tests is compared against 0.2.2. The
  // install target is the copy in the temporary folder, never the test binary.
  UpdaterSettings settings(const std::string& endpoint_path = "/latest.json") const {
    UpdaterSettings s;
    s.endpoint = host.url(endpoint_path);
    s.public_key = ours.public_key_base64();
    s.current_version = "0.2.2";
    s.install_target = installed;
    s.allow_loopback_http = true;
    return s;
  }

  // Signs `bytes` as a package file and answers the manifest's Base64 signature.
  std::string sign(const std::string& bytes, const MinisignKeyPair& key, bool legacy = false,
                   const std::string& comment = "lumivane 0.3.0") {
    // The static counter gives each signed file its own name, so one signing never overwrites the
    // file of an earlier signing.
    static int n = 0;
    auto p = dir / ("package-" + std::to_string(++n));
    write_file(p, bytes);
    return key.sign_base64(p, comment, legacy);
  }

  // Only the linux-x86_64 entry points at the host; the other entry names a reserved .invalid
  // address and the signature "x". A successful install therefore shows that the entry for this
  // platform was chosen.
  json platform_manifest(const std::string& version, const std::string& signature) const {
    return {{"version", version},
            {"notes", "fixes"},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms",
             {{"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", "x"}}},
              {"linux-x86_64", {{"url", host.url("/pkg/lumivane")}, {"signature", signature}}}}}};
  }

  // Sets the manifest and the package together. package_status lets the package answer with an
  // error page while the manifest still succeeds.
  void serve(const json& manifest, const std::string& package, int package_status = 200, bool length_known = true) {
    host.manifest(200, manifest.dump());
    host.package(package_status, package, length_known);
  }

  // Which program is installed now, by running it.
  int run_installed() const {
    // Runs the installed file with no arguments. The result is 1 for the old program and 0 for the
    // new one; -100, which neither program returns, means run_process could not start it.
    ProcessSpec spec;
    spec.program = installed.string();
    auto out = run_process(spec);
    return out ? out->exit_code : -100;
  }

  // File names only, so tests can assert that no temporary or backup file is left beside the
  // program.
  std::vector<std::filesystem::path> install_dir_entries() const {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(install_dir)) out.push_back(e.path().filename());
    return out;
  }
};

// One decimal, rounded to nearest rather than truncated: 2/3 is 66.67 and shows as 66.7, and 0/7
// shows as 0.0.
TEST(DownloadProgress, OneDecimalOfThePercentage) {
  const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
      {50, 100, "50.0"}, {100, 100, "100.0"}, {427, 1000, "42.7"}, {1, 3, "33.3"}, {2, 3, "66.7"}, {0, 7, "0.0"}};
  for (auto [received, total, text] : cases) EXPECT_EQ(download_percent_text(received, total), text);
}

// Starts from /bin/true, an ELF for this machine, and changes one header byte per case. By the ELF
// layout, byte 4 is the class (1 = 32-bit), byte 5 the data encoding (2 = big-endian), offset 16
// the file type (1 = relocatable) and offset 18 the machine. Forty bytes is shorter than a 64-bit
// ELF header.
TEST(ExecutableFormat, OnlyAnElfProgramForThisMachine) {
  const std::string elf = read_file("/bin/true");
  auto changed = [&](std::size_t at, char to) {
    std::string b = elf;
    b[at] = to;
    return b;
  };
  EXPECT_TRUE(check_executable_format(elf));
  const std::pair<const char*, std::string> refused[] = {
      {"shell script", "#!/bin/sh\necho hi\n" + std::string(100, ' ')},
      {"zip archive", std::string("PK\x03\x04", 4) + std::string(100, '\0')},
      {"windows program", "MZ" + std::string(100, '\0')},
      {"32-bit ELF", changed(4, 1)},
      {"big-endian ELF", changed(5, 2)},
      {"relocatable object", changed(16, 1)},
      {"another machine (aarch64)", changed(18, '\xB7')},
      {"header cut short", elf.substr(0, 40)},
  };
  // Every refusal must give the same message; the case name is streamed in so a failure says which
  // input slipped through.
  for (const auto& [name, bytes] : refused) {
    auto r = check_executable_format(bytes);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "invalid updater binary format") << name;
  }
}

// An AppImage's runtime names its file in APPIMAGE and its mount in APPDIR, and every
// program started from inside it inherits both: only a process whose own image lies in that
// mount is the AppImage. Anything else (say, started from a terminal of another AppImage
// application) must replace and restart itself, never the other application's file.
TEST(InstalledExecutable, TheAppImageFileOnlyWhenRunFromItsMount) {
  // own_mount is the folder that holds this test binary, so an APPDIR naming it makes the process
  // count as started from inside the mount.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string own_mount = self.parent_path().string();
  struct Case {
    const char* name;
    std::optional<std::string> appimage, appdir;
    std::filesystem::path expected;
  };
  // Only the second and third cases expect the APPIMAGE file. A trailing slash on the mount is
  // accepted. The "name prefix" case drops the last character of own_mount, so a plain
  // string-prefix test would wrongly accept it; the comparison must work on whole path components.
  const Case cases[] = {
      {"no AppImage", std::nullopt, std::nullopt, self},
      {"run from the mount", "/opt/apps/Lumivane-0.2.2.AppImage", own_mount, "/opt/apps/Lumivane-0.2.2.AppImage"},
      {"mount given with a trailing slash", "/opt/apps/L.AppImage", own_mount + "/", "/opt/apps/L.AppImage"},
      {"inherited from another AppImage", "/opt/apps/Other.AppImage", "/tmp/.mount_Other1", self},
      {"mount is only a name prefix", "/opt/apps/Other.AppImage", own_mount.substr(0, own_mount.size() - 1), self},
      {"no mount named", "/opt/apps/Lumivane-0.2.2.AppImage", std::nullopt, self},
      {"file not an absolute path", "Lumivane.AppImage", own_mount, self},
      {"file empty", "", own_mount, self},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unsetting the variables a case leaves out keeps any value already in the process environment
    // from reaching that case.
    std::optional<testing::ScopedEnv> image, dir;
    if (c.appimage)
      image.emplace("APPIMAGE", *c.appimage);
    else
      ::unsetenv("APPIMAGE");
    if (c.appdir)
      dir.emplace("APPDIR", *c.appdir);
    else
      ::unsetenv("APPDIR");
    // The direct lookup and the build settings must agree, so the updater replaces the same file
    // that is reported as installed.
    EXPECT_EQ(installed_executable_path(), c.expected);
    EXPECT_EQ(updater_settings_from_build().install_target, c.expected);
  }
}

// Each bad endpoint must fail the same way in both commands. The last case is loopback http
// without the allow_loopback_http flag, which is refused as well.
TEST_F(Updates, EndpointsOtherThanHttpsAreRefusedBeforeAnyRequest) {
  const std::pair<std::string, bool> endpoints[] = {
      {"", true},
      {"http://updates.example.invalid/latest.json", true},
      {"ftp://127.0.0.1/latest.json", true},
      {"http://10.0.0.1/latest.json", true},          // not loopback
      {"http://127.0.0.1.nip.io/latest.json", true},  // a name, not the address
      {host.url("/latest.json"), false},              // loopback, but without the seam
  };
  for (const auto& [endpoint, seam] : endpoints) {
    SCOPED_TRACE(endpoint);
    // A fresh capture for each endpoint, so the count of error lines covers only this endpoint's
    // check.
    CapturedLog log;
    auto s = settings();
    s.endpoint = endpoint;
    s.allow_loopback_http = seam;
    auto checked = check_for_updates(s);
    ASSERT_FALSE(checked);
    // rfind with position 0 is a starts-with test: 0 means the error text begins with the prefix.
    EXPECT_EQ(checked.error().rfind("Updater error: ", 0), 0u) << checked.error();
    EXPECT_EQ(log.matching("[lumivane_lib::updater][ERROR] Updater plugin error: ").size(), 1u);
    auto installed_r = download_and_install_update(s);
    ASSERT_FALSE(installed_r);
    // Installing fails with exactly the text the check gave.
    EXPECT_EQ(installed_r.error(), checked.error());
  }
  // Checked after every case: no request reached the host, so refusal happens before any
  // connection is made.
  EXPECT_TRUE(host.server.requests().empty());
}

TEST_F(Updates, ManifestCheckCases) {
  const std::string sig = sign(new_program, ours);
  const std::string pkg = host.url("/pkg/lumivane");
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> answer;  // the new version; nullopt: no update
    std::string error;                  // non-empty: the check fails with it
  };
  // update() overwrites existing keys, so the "version not semantic" case replaces 0.3.0 with 1.0
  // while the other cases keep it.
  auto top_level = [&](json extra) {
    json m = {{"version", "0.3.0"}};
    m.update(extra);
    return m.dump();
  };
  // By semantic-version order, 0.2.3-beta.1 is newer than 0.2.2, while 0.2.2-rc.1 ranks below
  // 0.2.2 and is no update. A 204 answer means no update, not an error.
  const Case cases[] = {
      {"newer, platform entry", 200, platform_manifest("0.3.0", sig).dump(), "0.3.0", ""},
      {"newer pre-release", 200, platform_manifest("0.2.3-beta.1", sig).dump(), "0.2.3-beta.1", ""},
      {"same version", 200, platform_manifest("0.2.2", sig).dump(), std::nullopt, ""},
      {"older version", 200, platform_manifest("0.1.9", sig).dump(), std::nullopt, ""},
      {"pre-release of the current version", 200, platform_manifest("0.2.2-rc.1", sig).dump(), std::nullopt, ""},
      {"no content", 204, "", std::nullopt, ""},
      {"top-level package", 200, top_level({{"url", pkg}, {"signature", sig}}), "0.3.0", ""},
      {"server error", 500, "oops", std::nullopt,
       "Failed to check for updates: update endpoint did not respond with a successful status code"},
      {"only another platform", 200,
       json{{"version", "0.3.0"}, {"platforms", {{"windows-x86_64", {{"url", pkg}, {"signature", sig}}}}}}.dump(),
       std::nullopt,
       "Failed to check for updates: the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"no url", 200, top_level({{"signature", sig}}), std::nullopt,
       "Failed to check for updates: the `url` field was not set on the updater response"},
      {"no signature", 200, top_level({{"url", pkg}}), std::nullopt,
       "Failed to check for updates: the `signature` field was not set on the updater response"},
      {"bad publication time", 200, top_level({{"url", pkg}, {"signature", sig}, {"pub_date", "yesterday"}}),
       std::nullopt, "Failed to check for updates: the `pub_date` field is not a valid RFC 3339 date and time"},
      {"version not semantic", 200, top_level({{"url", pkg}, {"signature", sig}, {"version", "1.0"}}), std::nullopt,
       "Failed to check for updates: the `version` field is not a semantic version"},
      {"not JSON", 200, "<html>", std::nullopt, "Failed to check for updates: invalid updater response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.manifest(c.status, c.body);
    CapturedLog log;
    auto r = check_for_updates(settings());
    // A failed check must start with the expected text, be logged once at ERROR with its full
    // text, and make installing fail with the identical text.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
      EXPECT_EQ(log.matching("[lumivane_lib::updater][ERROR] " + r.error()).size(), 1u);
      auto d = download_and_install_update(settings());
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), r.error());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.answer);
    // When no update is found, installing must refuse with "No update available" instead of
    // downloading anything.
    if (c.answer) {
      EXPECT_TRUE(log.contains("[lumivane_lib::updater][INFO] Update available: 0.2.2 -> " + *c.answer));
    } else {
      EXPECT_TRUE(log.contains("[lumivane_lib::updater][INFO] No updates available, running latest version: 0.2.2"));
      auto d = download_and_install_update(settings());
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), "No update available");
    }
  }
  // Checked after all cases: a check alone never replaces the program.
  EXPECT_EQ(read_file(installed), old_program);  // checks never install
}

// {{target}}, {{arch}} and {{current_version}} are replaced in both path and query, and so is the
// percent-encoded form %7B%7B...%7D%7D. The manifest names the current version, so the check
// succeeds without offering an update, after exactly one request that asks for JSON.
TEST_F(Updates, EndpointPlaceholdersAndRequestHeaders) {
  host.server.reply("GET", "/linux/x86_64/0.2.2",
                    testing::Reply::json(200, platform_manifest("0.2.2", sign(new_program, ours)).dump()));
  auto r = check_for_updates(settings("/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?v={{current_version}}"));
  ASSERT_TRUE(r) << r.error();
  auto sent = host.server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/linux/x86_64/0.2.2");
  EXPECT_EQ(sent[0].query, "v=0.2.2");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

TEST_F(Updates, VerifiedPackageReplacesTheProgramAtomically) {
  // Covers both minisign signature modes. The program is reset to /bin/false at the start of each
  // round, so the second round starts from the old program again.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
    write_file(installed, old_program);
    ASSERT_EQ(run_installed(), 1);
    serve(platform_manifest("0.3.0", sign(new_program, ours, legacy)), new_program);
    CapturedLog log;
    auto r = download_and_install_update(settings());
    ASSERT_TRUE(r) << r.error();

    EXPECT_EQ(read_file(installed), new_program);
    EXPECT_EQ(run_installed(), 0);
    // Only "lumivane" remains: the replacement leaves no temporary or backup file beside it.
    EXPECT_EQ(install_dir_entries(), std::vector<std::filesystem::path>{"lumivane"});  // no leftovers
    // back() is the latest package request, the one made in this round.
    EXPECT_EQ(host.server.requests_to("/pkg/lumivane").back().header("Accept"), "application/octet-stream");

    auto lines = log.lines();
    // index_of returns the first line containing the text, or -1. downloading >= 0 together with
    // the two strict orderings also proves that the other two lines were found.
    auto index_of = [&](const std::string& text) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
      }
      return -1L;
    };
    long downloading = index_of("[lumivane_lib::updater][INFO] Downloading update version: 0.3.0");
    long completed = index_of("[lumivane_lib::updater][INFO] Download completed");
    long done = index_of("[lumivane_lib::updater][INFO] Update installed successfully");
    ASSERT_GE(downloading, 0);
    EXPECT_LT(downloading, completed);
    EXPECT_LT(completed, done);
    // Progress lines between the two, rising, the last one at the whole length.
    auto progress = log.matching("[lumivane_lib::updater][INFO] Download progress: ");
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find("Download progress: 100.0%"), std::string::npos) << progress.back();
    double last = -1;
    for (auto& p : progress) {
      // Parses the number that follows the 10 characters of "progress: ". Each value must exceed
      // the one before, so no percentage may repeat or fall.
      double v = std::stod(p.substr(p.find("progress: ") + 10));
      EXPECT_GT(v, last);
      last = v;
    }
  }
}

// Release hosts often send the package from another address; the body of the redirect
// itself must not show up as progress of the package.
TEST_F(Updates, ProgressCountsOnlyThePackageAfterARedirect) {
  // The redirect carries a 1000-byte HTML body and the manifest points at /pkg/moved. Strictly
  // rising values ending at exactly 100.0% show that only the package's own bytes were counted
  // against its length.
  testing::Reply moved = testing::Reply::redirect(302, host.url("/pkg/lumivane"));
  moved.body = std::string(1000, 'r');
  moved.content_type = "text/html";
  host.server.reply("GET", "/pkg/moved", moved);
  json manifest = platform_manifest("0.3.0", sign(new_program, ours));
  manifest["platforms"]["linux-x86_64"]["url"] = host.url("/pkg/moved");
  serve(manifest, new_program);
  CapturedLog log;
  auto r = download_and_install_update(settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(run_installed(), 0);
  auto progress = log.matching("[lumivane_lib::updater][INFO] Download progress: ");
  ASSERT_FALSE(progress.empty());
  double last = -1;
  for (auto& p : progress) {
    double v = std::stod(p.substr(p.find("progress: ") + 10));
    EXPECT_GT(v, last) << p;
    last = v;
  }
  EXPECT_NE(progress.back().find("Download progress: 100.0%"), std::string::npos);
}

TEST_F(Updates, UnknownLengthDownloadsLogNoProgress) {
  // false drops Content-Length: the install still succeeds and logs completion, but without a
  // total it logs no percentages.
  serve(platform_manifest("0.3.0", sign(new_program, ours)), new_program, 200, false);
  CapturedLog log;
  auto r = download_and_install_update(settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(log.matching("Download progress").empty());
  EXPECT_TRUE(log.contains("Download completed"));
  EXPECT_EQ(run_installed(), 0);
}

// Each case must fail with its own cause and leave both the program bytes and the install folder
// exactly as they were.
TEST_F(Updates, RefusedPackagesLeaveTheProgramUntouched) {
  std::string flipped = new_program;
  // XOR with 0x20 changes the middle byte while keeping the length.
  flipped[flipped.size() / 2] ^= 0x20;
  const std::string script = "#!/bin/sh\nexit 0\n";
  // new + 4 × old bytes is always more than four times the installed program's size, whatever the
  // sizes of the two programs.
  const std::string oversized = new_program + std::string(old_program.size() * 4, '\0');
  const std::string good_sig = sign(new_program, ours);
  // Inserts "not " after the 18 characters of "\ntrusted comment: " and re-encodes. The file
  // signature stays valid and the comment still contains the word 0.3.0, so only the comment's own
  // signature can reject it.
  const std::string altered_comment = [&] {
    auto text = testing::base64_decode_or_throw(good_sig);
    auto pos = text.find("\ntrusted comment: ");
    text.insert(pos + 18, "not ");
    return testing::base64_encode(text);
  }();
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    int package_status;
    std::string public_key;  // empty: ours
    std::string error;       // after "Failed to download and install update: "
  };
  // The script is signed correctly but fails the format check, so a valid signature alone is not
  // enough. The two version cases carry valid signatures whose comment does not name 0.3.0. A
  // public key of "-" tells the loop to clear the key.
  const Case cases[] = {
      {"a flipped byte", flipped, good_sig, 200, "",
       "signature verification failed: the file does not match its signature"},
      {"signed by another key", new_program, sign(new_program, theirs), 200, "",
       "the signature was made with another key"},
      {"altered trusted comment", new_program, altered_comment, 200, "",
       "signature verification failed: the trusted comment does not match its signature"},
      {"a script, properly signed", script, sign(script, ours), 200, "", "invalid updater binary format"},
      // An older release, properly signed, served under the new number.
      {"signed as another version", new_program, sign(new_program, ours, false, "lumivane 0.2.0"), 200, "",
       "signature verification failed: the trusted comment does not name version 0.3.0"},
      {"signed without a version", new_program, sign(new_program, ours, false, "timestamp:1\tfile:lumivane"), 200, "",
       "signature verification failed: the trusted comment does not name version 0.3.0"},
      {"more than four times the program", oversized, sign(oversized, ours), 200, "", "response body too large"},
      {"signature not Base64", new_program, "not a signature", 200, "", "invalid signature"},
      {"package missing", new_program, good_sig, 404, "", "Download request failed with status: 404 Not Found"},
      {"public key unreadable", new_program, good_sig, 200, "-", "invalid public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(platform_manifest("0.3.0", c.signature), c.package, c.package_status);
    auto s = settings();
    if (c.public_key == "-") s.public_key = "";
    CapturedLog log;
    auto r = download_and_install_update(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to download and install update: " + c.error, 0), 0u) << r.error();
    EXPECT_FALSE(log.contains("Update installed successfully"));
    // An error page is no part of the package: its bytes are not reported as progress.
    if (c.package_status != 200) {
      EXPECT_TRUE(log.matching("Download progress").empty());
    }
    // Checked for every case, and once more after the loop by running the program, which must
    // still exit like /bin/false.
    EXPECT_EQ(read_file(installed), old_program);
    EXPECT_EQ(install_dir_entries(), std::vector<std::filesystem::path>{"lumivane"});
  }
  EXPECT_EQ(run_installed(), 1);
}

// Calls the updater directly with releases that are the same, older, a pre-release of 0.2.2, or
// not a version at all. Requests are cleared each round and must stay empty, so the version is
// refused before any download. Because each signature names its own version, the version
// comparison is the only thing that refuses it.
TEST_F(Updates, OnlyANewerVersionIsInstalled) {
  auto updater = Updater::create(settings());
  ASSERT_TRUE(updater) << updater.error();
  for (const char* version : {"0.2.2", "0.2.1", "0.1.9", "0.2.2-rc.1", "not a version"}) {
    SCOPED_TRACE(version);
    UpdateRelease release;
    release.version = version;
    release.url = host.url("/pkg/lumivane");
    release.signature = sign(new_program, ours, false, std::string("lumivane ") + version);
    host.package(200, new_program);
    host.server.clear_requests();
    auto r = updater->download_and_install(release);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("version ") + version + " is not newer than the running version 0.2.2");
    EXPECT_TRUE(host.server.requests().empty());
    EXPECT_EQ(read_file(installed), old_program);
  }
  // Named words of the trusted comment that count as the version.
  for (const char* comment : {"lumivane 0.3.0", "0.3.0", "v0.3.0 release", "timestamp:1\tversion:0.3.0"}) {
    EXPECT_TRUE(trusted_comment_names_version(comment, "0.3.0")) << comment;
  }
  for (const char* comment : {"lumivane 0.3.0.1", "lumivane-0.3.0", "", "lumivane 0.3"}) {
    EXPECT_FALSE(trusted_comment_names_version(comment, "0.3.0")) << comment;
  }
}

// Its presence makes the child test run, and its value is the file where the child writes its
// answers.
constexpr const char* kWithoutNetworkOut = "LUMIVANE_WITHOUT_NETWORK_OUT";

// "ok" on success or the error text otherwise, so each answer fits on one line of the answers
// file. The overloads cover Result<void> and any Result<T>.
std::string answer_text(const Result<void>& r) { return r ? "ok" : r.error(); }
template <class T>
std::string answer_text(const Result<T>& r) {
  return r ? "ok" : r.error();
}

// The child of the test below, whose loader finds a file in the network library's name that is
// no library: what the two update commands and a plain request answer, a line each.
TEST(UpdatesWithoutNetworkLibraryChild, Answers) {
  const char* out = std::getenv(kWithoutNetworkOut);
  // In a normal run the variable is absent and the test is skipped.
  if (!out) GTEST_SKIP() << "only runs as the child of UpdatesWithoutNetworkLibrary";
  UpdaterSettings s;
  // An https endpoint passes the scheme check, so any failure has to come from loading the network
  // library.
  s.endpoint = "https://updates.example.invalid/latest.json";
  s.public_key = "key";
  s.current_version = "0.2.2";
  const std::string checked = answer_text(check_for_updates(s));
  const std::string installed = answer_text(download_and_install_update(s));
  const std::string request = answer_text(http_get(s.endpoint));
  // Three lines in a fixed order: check, install, plain request.
  write_file(out, checked + "\n" + installed + "\n" + request + "\n");
}

// Without the network library the update commands give the loader's message as their cause, as
// every request does, not a bad address.
TEST(UpdatesWithoutNetworkLibrary, NameTheLoadersMessage) {
  TempDir dir;
  // A 256-byte file of 'x' under the library's soname is not a shared object. With LD_LIBRARY_PATH
  // pointing at the folder, the loader finds it first and fails on it.
  const auto fake = dir / LUMIVANE_CURL_SONAME;
  write_file(fake, std::string(256, 'x'));
  ProcessSpec child;
  // Runs this same test binary again, filtered to the child test alone.
  child.program = std::filesystem::read_symlink("/proc/self/exe").string();
  child.args = {"--gtest_filter=UpdatesWithoutNetworkLibraryChild.*"};
  child.env["LD_LIBRARY_PATH"] = dir.path().string();
  child.env[kWithoutNetworkOut] = (dir / "answers.txt").string();
  auto ran = run_process(child);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->success()) << ran->stdout_bytes << ran->stderr_bytes;
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir / "answers.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  // Only the start of the loader's message is fixed. Its reason is taken from the plain request's
  // line and compared whole with both updater lines.
  const std::string loader_prefix = std::string("could not load ") + LUMIVANE_CURL_SONAME + ": " + fake.string() + ": ";
  ASSERT_EQ(lines[2].rfind("error sending request: " + loader_prefix, 0), 0u) << lines[2];
  const std::string loader = lines[2].substr(std::string_view("error sending request: ").size());
  EXPECT_EQ(lines[0], "Updater error: " + loader);
  EXPECT_EQ(lines[1], "Updater error: " + loader);
}

// Whether a process still runs (a zombie has ended).
bool process_runs(int pid) {
  // The state field follows the last ')' and a space, because the command name in parentheses may
  // itself contain ')' or spaces. A missing file means the process was reaped and counts as not
  // running, as does state 'Z'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Records whether the Claude Code child was still running when the restart was asked for.
class RestartRecordingApp : public TestApp {
 public:
  // Set by the test once the child has written its pid, before restart is asked for.
  int child_pid = 0;
  // Stays empty until restart() is called.
  std::optional<bool> child_ran_at_restart;
  // Records whether the child was still alive at the moment of the restart, then carries out
  // TestApp's restart.
  void restart() override {
    child_ran_at_restart = process_runs(child_pid);
    TestApp::restart();
  }
};

TEST(RestartApp, StopsTheClaudeCodeChildBeforeRestarting) {
  RestartRecordingApp app;
  auto pid_file = app.root / "child.pid";
  ProcessSpec child;
  child.program = "sh";
  // sh writes its own pid and then execs sleep, so the written pid is the sleeping process itself.
  child.args = {"-c", "echo $$ > " + pid_file.string() + "; exec sleep 600"};
  ASSERT_TRUE(spawn_claude_process(app, child, "tool-1", "a prompt", app.root.path().string(), false));
  std::string pid_text;
  // Waits up to 20 s for the pid file to end with a newline. read_file is empty while the file is
  // missing, and a line without its newline may still be only partly written.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       (pid_text = read_file(pid_file)).empty() || pid_text.back() != '\n';) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never wrote its pid";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.child_pid = std::stoi(pid_text);
  ASSERT_TRUE(process_runs(app.child_pid));

  // The child must be gone by the time restart() runs, not merely afterwards.
  auto r = app.invoke("restart_app");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(app.restarts, 1);
  EXPECT_EQ(app.child_ran_at_restart, false);
  EXPECT_FALSE(process_runs(app.child_pid));
  // A stopped run is not reported as ended on its own.
  EXPECT_TRUE(app.events_named("claude:session-ended").empty());
  // The threads that serve the stopped child must also finish within 10 s.
  EXPECT_TRUE(wait_for_claude_threads(app, std::chrono::seconds(10)));

  // Nothing running: the restart goes ahead all the same.
  ASSERT_TRUE(app.invoke("restart_app"));
  EXPECT_EQ(app.restarts, 2);
}

}  // namespace
}  // namespace lumivane

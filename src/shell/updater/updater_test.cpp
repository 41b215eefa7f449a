#include "updater/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "desktop/onboarding.hpp"
#include "durable/durable.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "updater/platform.hpp"
#include "updater/worker.hpp"

namespace tavrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdaterActions, InstallNeedsAStagedUpdate) {
  Updater updater("stable");
  for (UpdateState during : {UpdateState(state::Checking{}), UpdateState(state::Downloading{}),
                             UpdateState(state::Current{}), UpdateState(state::Failed{"x"})}) {
    updater.set_state(during);
    const auto result = updater.perform(UpdaterAction::Install);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "no update is ready");
    EXPECT_EQ(updater.state().index(), during.index());
    EXPECT_FALSE(updater.restart_slot().has_value());
  }

  updater.set_state(state::ReadyToRestart{});
  updater.set_restart(RestartSlot{RestartKind::RestartNow, "old failure"});
  ASSERT_TRUE(updater.perform(UpdaterAction::Install).has_value());
  EXPECT_TRUE(std::holds_alternative<state::Requested>(updater.state()));
  EXPECT_EQ(updater.restart_slot()->kind, RestartKind::InstallRequested);
  EXPECT_FALSE(updater.restart_slot()->failure.has_value());
  EXPECT_TRUE(updater.wait(0ms).check);
  // Asked again while the worker has not answered: nothing changes.
  ASSERT_TRUE(updater.perform(UpdaterAction::Install).has_value());
  EXPECT_FALSE(updater.wait(0ms).check);

  updater.set_restart(std::nullopt);
  updater.set_state(state::Installed{});
  EXPECT_TRUE(updater.perform(UpdaterAction::Install).has_value());
}

TEST(UpdaterActions, ChecksStartUnlessOneIsRunning) {
  Updater updater("stable");
  updater.set_state(state::Offer{"t", "d", "2.0.0"});
  updater.perform(UpdaterAction::CheckNow);
  EXPECT_TRUE(std::holds_alternative<state::Requested>(updater.state()));
  EXPECT_TRUE(updater.wait(0ms).check);

  for (UpdateState busy : {UpdateState(state::Checking{}), UpdateState(state::Downloading{}),
                           UpdateState(state::Installed{})}) {
    updater.set_state(busy);
    updater.perform(UpdaterAction::CheckNow);
    EXPECT_EQ(updater.state().index(), busy.index());
    EXPECT_FALSE(updater.wait(0ms).check);
  }

  updater.set_state(state::ReadyToRestart{});
  updater.perform(UpdaterAction::CheckNow);
  EXPECT_TRUE(std::holds_alternative<state::ReadyToRestart>(updater.state()));
  EXPECT_TRUE(updater.wait(0ms).check);
}

TEST(UpdaterActions, CheckIfDueByChannel) {
  auto now = Updater::Clock::time_point{} + 1000s;
  Updater stable("stable", open_download, [&] { return now; });
  Updater dev("dev", open_download, [&] { return now; });
  for (Updater* u : {&stable, &dev}) {
    u->perform(UpdaterAction::CheckIfDue);
    EXPECT_TRUE(u->wait(0ms).check);
    u->set_state(state::Current{});
  }
  now += 59s;
  for (Updater* u : {&stable, &dev}) {
    u->perform(UpdaterAction::CheckIfDue);
    EXPECT_FALSE(u->wait(0ms).check);
  }
  now += 1s;
  stable.perform(UpdaterAction::CheckIfDue);
  EXPECT_FALSE(stable.wait(0ms).check);
  dev.perform(UpdaterAction::CheckIfDue);
  EXPECT_TRUE(dev.wait(0ms).check);
}

TEST(UpdaterActions, OfferAndDownload) {
  std::vector<std::string> opened;
  Updater updater("stable", [&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    if (target == "https://bad.test/") return std::unexpected(base::Report("no opener"));
    return {};
  });
  updater.perform(UpdaterAction::AcceptOffer);
  EXPECT_FALSE(updater.chosen_offer().has_value());
  EXPECT_FALSE(updater.wait(0ms).check);
  updater.set_state(state::Offer{"Tavrin 2", "New", "2.0.0"});
  updater.perform(UpdaterAction::AcceptOffer);
  EXPECT_EQ(updater.chosen_offer(), "2.0.0");
  EXPECT_TRUE(updater.wait(0ms).check);

  updater.perform(UpdaterAction::OpenDownload);
  EXPECT_TRUE(opened.empty());
  updater.set_state(state::ManualDownload{"https://bad.test/"});
  base::log::Capture capture;
  updater.perform(UpdaterAction::OpenDownload);
  EXPECT_EQ(opened, std::vector<std::string>{"https://bad.test/"});
  EXPECT_EQ(capture.find("could not open the Tavrin download").size(), 1u);
}

TEST(UpdaterActions, OpenerTakesOnlyHttpsAndExistingFiles) {
  for (const char* target : {"http://example.test/tavrin.tar", "file:///etc/passwd", "/nonexistent/tavrin.tar",
                             "-h", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(open_download(target).has_value()) << target;
  }
}

TEST(UpdaterActions, TakeRestart) {
  Updater updater("stable");
  EXPECT_FALSE(updater.take_restart().has_value());
  updater.set_restart(RestartSlot{RestartKind::InstallRequested, std::nullopt});
  EXPECT_FALSE(updater.take_restart().has_value());
  updater.set_restart(RestartSlot{RestartKind::RestartNow, std::nullopt});
  auto taken = updater.take_restart();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->has_value());
  EXPECT_FALSE(updater.take_restart().has_value());
  updater.set_restart(RestartSlot{RestartKind::RestartNow, "the staged update is gone"});
  taken = updater.take_restart();
  ASSERT_TRUE(taken.has_value());
  ASSERT_FALSE(taken->has_value());
  EXPECT_EQ(taken->error().message(), "the staged update is gone");
}

TEST(UpdaterActions, SharedSlotEmpty) {
  set_shared(nullptr);
  const auto result = perform(UpdaterAction::CheckNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "the updater is not running");
  EXPECT_FALSE(take_restart().has_value());
}

// An install folder "Tavrin" in a temporary folder, with a version file to tell copies apart.
void make_install(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder / "bin");
  support::write_file(folder / platform::kInstallMarker, "");
  support::write_file(folder / "bin" / "tavrin", "#!/bin/sh\n");
  fs::permissions(folder / "bin" / "tavrin", fs::perms::owner_all);
  support::write_file(folder / "VERSION", version);
}

TEST(UpdaterPlatform, InstallFolderNeedsTheMarker) {
  support::TempDir temp;
  make_install(temp / "Tavrin", "1");
  EXPECT_EQ(platform::install_folder_of(temp / "Tavrin" / "bin" / "tavrin"), fs::canonical(temp / "Tavrin"));
  fs::remove(temp / "Tavrin" / platform::kInstallMarker);
  EXPECT_FALSE(platform::install_folder_of(temp / "Tavrin" / "bin" / "tavrin").has_value());
  EXPECT_FALSE(platform::install_folder_of(temp / "missing").has_value());
}

TEST(UpdaterPlatform, RemovesEarlierUpdatesOnly) {
  support::TempDir temp;
  make_install(temp / "Tavrin", "1");
  fs::create_directories(temp / ".Tavrin-update-1a2b" / "bin");
  support::write_file(temp / ".Tavrin-update-1a2b" / "bin" / "tavrin", "old");
  support::write_file(temp / ".Tavrin-update-1.2.0.download", "partial");
  support::write_file(temp / ".Tavrin-update-x", "");
  fs::create_directory(temp / ".Tavrin-update");  // the prefix without its hyphen
  support::write_file(temp / ".Tavrin-update-", "");  // the prefix alone: not longer than 15 bytes
  support::write_file(temp / "Tavrin-update-1", "");
  support::write_file(temp / "notes.txt", "");
  platform::remove_earlier_updates(temp / "Tavrin");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Tavrin", ".Tavrin-update", ".Tavrin-update-", "Tavrin-update-1", "notes.txt"}));
}

// Only a folder that holds the install alone is exchanged: a shared prefix would take the other
// programs' files away with the old copy.
TEST(UpdaterPlatform, OnlyAFolderOfItsOwnIsReplaceable) {
  support::TempDir temp;
  const auto prefix = temp / "tavrin";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "tavrin");
  support::write_file(prefix / platform::kInstallMarker, "");
  support::write_file(prefix / "bin" / "tavrin", "");
  support::write_file(prefix / "share" / "tavrin" / "VERSION", "1.0.4");
  EXPECT_TRUE(platform::replaceable(prefix));
  struct Case {
    const char* name;
    fs::path extra;
  };
  for (const Case& c : {Case{"another program's executable", "bin/python3"}, Case{"another program's data", "share/man"},
                        Case{"a folder beside bin", "lib"}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories((prefix / c.extra).parent_path());
    support::write_file(prefix / c.extra, "");
    EXPECT_FALSE(platform::replaceable(prefix));
    fs::remove(prefix / c.extra);
  }
  // A folder the user cannot write (a system-wide install) is offered as a download instead.
  if (::geteuid() != 0) {
    fs::permissions(temp.path(), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(platform::replaceable(prefix));
    fs::permissions(temp.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST(UpdaterPlatform, SwapExchangesBothFolders) {
  support::TempDir temp;
  make_install(temp / "Tavrin", "1");
  make_install(temp / ".Tavrin-update-a", "2");
  ASSERT_TRUE(platform::swap_in(temp / ".Tavrin-update-a", temp / "Tavrin").has_value());
  EXPECT_EQ(support::read_file(temp / "Tavrin" / "VERSION"), "2");
  EXPECT_EQ(support::read_file(temp / ".Tavrin-update-a" / "VERSION"), "1");

  const auto missing = platform::swap_in(temp / ".Tavrin-update-b", temp / "Tavrin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().alternate(), "could not swap in the updated Tavrin: No such file or directory");
  EXPECT_FALSE(platform::swap_in(temp.path().string() + std::string("/a\0b", 4), temp / "Tavrin").has_value());
}

TEST(UpdaterPlatform, InstallAtQuitSwapsOnce) {
  support::TempDir temp;
  make_install(temp / "Tavrin", "1");
  make_install(temp / ".Tavrin-update-a", "2");
  Updater updater("stable");
  updater.install_at_quit();  // nothing staged
  EXPECT_TRUE(std::holds_alternative<state::Current>(updater.state()));
  updater.set_install(InstallSlot{temp / ".Tavrin-update-a", temp / "Tavrin"});
  updater.set_state(state::ReadyToRestart{});
  updater.install_at_quit();
  EXPECT_TRUE(std::holds_alternative<state::Installed>(updater.state()));
  EXPECT_EQ(support::read_file(temp / "Tavrin" / "VERSION"), "2");
  updater.install_at_quit();  // a second quit path must not swap back
  EXPECT_EQ(support::read_file(temp / "Tavrin" / "VERSION"), "2");

  base::log::Capture capture;
  Updater failing("stable");
  failing.set_install(InstallSlot{temp / ".Tavrin-update-gone", temp / "Tavrin"});
  failing.install_at_quit();
  EXPECT_TRUE(std::holds_alternative<state::Installed>(failing.state()));
  EXPECT_EQ(capture.find("could not install the update at quit").size(), 1u);
}

// A signing key, a feed served on loopback and an installed copy of version 1.0.0.
class UpdateFeed : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    char encoded[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, public_key_, sizeof public_key_, sodium_base64_VARIANT_ORIGINAL);
    config_.public_key = encoded;
    config_.current_version = "1.0.0";
    config_.user_agent = "tavrin/1.0.0";
    config_.installed = temp_ / "Tavrin";
    config_.retry_pause = 1ms;
    config_.make_client = [](std::string_view) {
      net::ClientOptions options;
      options.max_redirects = 10;
      return net::Client(std::move(options));
    };
    make_install(temp_ / "Tavrin", "1.0.0");
    make_install(temp_ / "new", "1.1.0");
    ASSERT_EQ(base::process::run({"tar", "--create", "--file", (temp_ / "archive.tar").string(), "--directory",
                                  (temp_ / "new").string(), "."})
                  .value_or(-1),
              0);
    archive_ = support::read_file(temp_ / "archive.tar");
  }

  std::string sign(const std::string& manifest) const {
    std::string out(manifest.size() + crypto_sign_BYTES, '\0');
    unsigned long long length = 0;
    crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &length,
                reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(), secret_key_);
    return out;
  }
  std::string manifest_for(const std::string& archive_url, const std::string& version = "1.1.0",
                           const std::string& extra = "") const {
    const auto digest = durable::sha256_file(temp_ / "archive.tar").value();
    return R"({"version":")" + version + R"(","archive":")" + archive_url + R"(","size":)" +
           std::to_string(archive_.size()) + R"(,"sha256":")" + digest + "\"" + extra + "}";
  }
  // Serves the signed manifest and the archive (the archive's bytes from `archive`, or the
  // answers of `archive_reply`).
  std::unique_ptr<support::LoopbackServer> serve(
      std::function<std::string(const std::string& base)> signed_manifest, std::string archive,
      std::function<support::Reply(const support::Seen&)> archive_reply = nullptr) {
    auto server = std::make_unique<support::LoopbackServer>(
        [this, signed_manifest, archive, archive_reply](const support::Seen& seen, std::size_t) {
          if (seen.path == "/feed/stable/manifest") return support::Reply{200, {}, signed_manifest(base_), {}};
          if (seen.path == "/tavrin-1.1.0.tar") {
            return archive_reply ? archive_reply(seen) : support::Reply{200, {}, archive, {}};
          }
          return support::Reply{404, {}, "", {}};
        });
    base_ = server->url("");
    config_.feed_url = base_ + "/feed";
    return server;
  }
  std::vector<std::string> staged_entries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(platform::kStagingPrefix)) out.push_back(name);
    }
    return out;
  }

  support::TempDir temp_;
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  WorkerConfig config_;
  std::string archive_;
  std::string base_;
};

TEST_F(UpdateFeed, VerifiedUpdateIsStagedAndSwappedInAtQuit) {
  auto server = serve([&](const std::string& base) { return sign(manifest_for(base + "/tavrin-1.1.0.tar")); }, archive_);
  Updater updater("stable");
  ASSERT_TRUE(check_once(updater, config_).has_value());
  ASSERT_TRUE(std::holds_alternative<state::ReadyToRestart>(updater.state()));
  const auto slot = updater.install_slot();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->installed, temp_ / "Tavrin");
  EXPECT_EQ(support::read_file(slot->staged / "VERSION"), "1.1.0");
  EXPECT_EQ(staged_entries().size(), 1u);  // the download itself is gone
  EXPECT_EQ(server->seen().back().user_agent, "tavrin/1.0.0");

  ASSERT_TRUE(updater.perform(UpdaterAction::Install).has_value());
  prepare_restart(updater);
  auto restart = updater.take_restart();
  ASSERT_TRUE(restart.has_value() && restart->has_value());
  updater.install_at_quit();
  EXPECT_EQ(support::read_file(temp_ / "Tavrin" / "VERSION"), "1.1.0");
  EXPECT_EQ(support::read_file(slot->staged / "VERSION"), "1.0.0");
  platform::remove_earlier_updates(temp_ / "Tavrin");
  EXPECT_TRUE(staged_entries().empty());
}

TEST_F(UpdateFeed, NothingUnverifiedIsStaged) {
  struct Case {
    const char* name;
    std::function<std::string(UpdateFeed&, const std::string& base)> manifest;
    bool tamper_archive = false;
    std::string error;
  };
  const std::vector<Case> cases{
      {"tampered archive",
       [](UpdateFeed& f, const std::string& base) { return f.sign(f.manifest_for(base + "/tavrin-1.1.0.tar")); },
       true, "the downloaded archive does not match its manifest"},
      {"tampered manifest",
       [](UpdateFeed& f, const std::string& base) {
         auto signed_text = f.sign(f.manifest_for(base + "/tavrin-1.1.0.tar"));
         signed_text[signed_text.find("1.1.0")] = '9';
         return signed_text;
       },
       false, "the update manifest's signature does not match"},
      {"another key",
       [](UpdateFeed& f, const std::string& base) {
         unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
         crypto_sign_keypair(pk, sk);
         const auto text = f.manifest_for(base + "/tavrin-1.1.0.tar");
         std::string out(text.size() + crypto_sign_BYTES, '\0');
         crypto_sign(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
         return out;
       },
       false, "the update manifest's signature does not match"},
      {"unsigned manifest",
       [](UpdateFeed& f, const std::string& base) { return f.manifest_for(base + "/tavrin-1.1.0.tar"); }, false,
       "the update manifest's signature does not match"},
      {"version naming a path",
       [](UpdateFeed& f, const std::string& base) {
         return f.sign(f.manifest_for(base + "/tavrin-1.1.0.tar", "2.0/../../x"));
       },
       false, "the update manifest's version is not a version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = archive_;
    if (c.tamper_archive) archive[archive.size() / 2] ^= 1;
    auto server = serve([&](const std::string& base) { return c.manifest(*this, base); }, archive);
    Updater updater("stable");
    const auto result = check_once(updater, config_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().alternate(), "the update was refused: " + c.error);
    EXPECT_FALSE(updater.install_slot().has_value());
    EXPECT_TRUE(staged_entries().empty());
    if (!c.tamper_archive) {
      EXPECT_EQ(server->seen().size(), 1u);  // the archive was never fetched
    }
    EXPECT_EQ(support::read_file(temp_ / "Tavrin" / "VERSION"), "1.0.0");
  }
}

TEST_F(UpdateFeed, OffersManualDownloadsAndCurrentVersions) {
  std::string manifest;
  auto server = serve([&](const std::string&) { return sign(manifest); }, archive_);
  const auto url = base_ + "/tavrin-1.1.0.tar";
  Updater updater("stable");

  manifest = manifest_for(url, "1.0.0");
  ASSERT_TRUE(check_once(updater, config_).has_value());
  EXPECT_TRUE(std::holds_alternative<state::Current>(updater.state()));

  manifest = manifest_for(url, "1.1.0", R"(,"offer":{"title":"Tavrin 1.1","detail":"A new look"})");
  ASSERT_TRUE(check_once(updater, config_).has_value());
  const auto offered = updater.state();
  const auto* offer = std::get_if<state::Offer>(&offered);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->choice, "1.1.0");
  updater.perform(UpdaterAction::AcceptOffer);
  ASSERT_TRUE(check_once(updater, config_).has_value());
  EXPECT_TRUE(std::holds_alternative<state::ReadyToRestart>(updater.state()));

  auto not_installed = config_;
  not_installed.installed.reset();
  manifest = manifest_for(url, "1.1.0", R"(,"download_page":"https://tavrin.test/download")");
  Updater copy("stable");
  ASSERT_TRUE(check_once(copy, not_installed).has_value());
  const auto shown = copy.state();
  const auto* manual = std::get_if<state::ManualDownload>(&shown);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(manual->target, "https://tavrin.test/download");
}

// A check that was only due (the one at start, a dev channel's minute) downloads nothing: the
// installed copy is offered the version, and accepting the offer stages it.
TEST_F(UpdateFeed, ADueCheckOffersTheVersionAndOnlyTheUsersChoiceDownloadsIt) {
  auto server = serve([&](const std::string& base) { return sign(manifest_for(base + "/tavrin-1.1.0.tar")); }, archive_);
  auto updater = std::make_shared<Updater>("stable");
  auto worker = spawn_worker(updater, config_);
  updater->perform(UpdaterAction::CheckIfDue);
  ASSERT_TRUE(support::eventually([&] { return std::holds_alternative<state::Offer>(updater->state()); }));
  EXPECT_EQ(std::get<state::Offer>(updater->state()).choice, "1.1.0");
  EXPECT_EQ(server->seen().size(), 1u);  // the manifest alone
  EXPECT_TRUE(staged_entries().empty());

  updater->perform(UpdaterAction::AcceptOffer);
  ASSERT_TRUE(support::eventually([&] { return std::holds_alternative<state::ReadyToRestart>(updater->state()); }));
  EXPECT_EQ(support::read_file(updater->install_slot()->staged / "VERSION"), "1.1.0");
  updater->request_quit();
  worker.join();
}

// A download that an earlier check left half done goes on from where it stopped, and what it
// comes to is still checked against the manifest.
TEST_F(UpdateFeed, AHalfDoneDownloadResumesFromItsEnd) {
  const std::size_t half = archive_.size() / 2;
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "the rest does not match" : "the rest matches");
    std::string served = archive_;
    if (tampered) served.back() ^= 1;
    auto server = serve([&](const std::string& base) { return sign(manifest_for(base + "/tavrin-1.1.0.tar")); }, archive_,
                        [&](const support::Seen& seen) { return support::ranged(served, seen.range); });
    support::write_file(temp_ / ".Tavrin-update-1.1.0.download", archive_.substr(0, half));
    Updater updater("stable");
    const auto checked = check_once(updater, config_);
    const auto seen = server->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].range.starts_with("bytes=" + std::to_string(half) + "-")) << seen[1].range;
    if (tampered) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().alternate(), "the update was refused: the downloaded archive does not match its manifest");
      EXPECT_TRUE(staged_entries().empty());  // the bad download is gone too
    } else {
      ASSERT_TRUE(checked.has_value()) << checked.error().alternate();
      EXPECT_TRUE(std::holds_alternative<state::ReadyToRestart>(updater.state()));
      EXPECT_EQ(support::read_file(updater.install_slot()->staged / "VERSION"), "1.1.0");
      fs::remove_all(updater.install_slot()->staged);
    }
  }
}

// With updates turned off by the administrator the worker answers checks without asking the feed.
TEST_F(UpdateFeed, APolicyThatTurnsUpdatesOffAsksTheFeedNothing) {
  auto server = serve([&](const std::string& base) { return sign(manifest_for(base + "/tavrin-1.1.0.tar")); }, archive_);
  config_.disabled_by_policy = true;
  auto updater = std::make_shared<Updater>("stable");
  auto worker = spawn_worker(updater, config_);
  updater->perform(UpdaterAction::CheckNow);
  ASSERT_TRUE(support::eventually([&] { return std::holds_alternative<state::Current>(updater->state()); }));
  updater->request_quit();
  worker.join();
  EXPECT_TRUE(server->seen().empty());
  EXPECT_TRUE(staged_entries().empty());
}

// The channel the user chose is read again before each check.
TEST_F(UpdateFeed, EachCheckAsksTheFeedOfTheChannelChosenThen) {
  auto server = serve([&](const std::string& base) { return sign(manifest_for(base + "/tavrin-1.1.0.tar")); }, archive_);
  std::string chosen = "dev";
  std::mutex mutex;
  config_.channel = [&] {
    std::lock_guard lock(mutex);
    return chosen;
  };
  auto updater = std::make_shared<Updater>("stable");
  auto worker = spawn_worker(updater, config_);
  updater->perform(UpdaterAction::CheckNow);
  ASSERT_TRUE(support::eventually([&] { return std::holds_alternative<state::Failed>(updater->state()); }));
  EXPECT_EQ(server->seen().back().path, "/feed/dev/manifest");
  EXPECT_EQ(updater->channel(), "dev");
  {
    std::lock_guard lock(mutex);
    chosen = "stable";
  }
  updater->perform(UpdaterAction::CheckNow);
  ASSERT_TRUE(support::eventually([&] { return std::holds_alternative<state::ReadyToRestart>(updater->state()); }));
  EXPECT_EQ(server->seen().front().path, "/feed/dev/manifest");
  updater->request_quit();
  worker.join();
}

TEST_F(UpdateFeed, WorkerAnswersChecksAndInstallRequests) {
  auto server = serve([&](const std::string& base) { return sign(manifest_for(base + "/tavrin-1.1.0.tar")); }, archive_);
  auto updater = std::make_shared<Updater>("stable");
  auto worker = spawn_worker(updater, config_);
  updater->perform(UpdaterAction::CheckNow);
  ASSERT_TRUE(support::eventually([&] { return std::holds_alternative<state::ReadyToRestart>(updater->state()); }));
  ASSERT_TRUE(updater->perform(UpdaterAction::Install).has_value());
  ASSERT_TRUE(support::eventually([&] {
    const auto slot = updater->restart_slot();
    return slot && slot->kind == RestartKind::RestartNow;
  }));
  EXPECT_TRUE(std::holds_alternative<state::ReadyToRestart>(updater->state()));
  updater->request_quit();
  worker.join();
}

TEST(UpdaterRelaunch, RunsTheCommandOnceTheProcessHasEnded) {
  support::TempDir temp;
  support::Launch launch;
  launch.program = "/bin/sleep";
  launch.args = {"0.3"};
  support::Child sleeper(launch);
  const auto marker = temp / "relaunched";
  // An install folder whose executable records the argument it was started with.
  fs::create_directories(temp / "Tavrin" / "bin");
  support::write_file(temp / "Tavrin" / "bin" / "tavrin", "#!/bin/sh\necho \"$1\" > " + marker.string() + "\n");
  fs::permissions(temp / "Tavrin" / "bin" / "tavrin", fs::perms::owner_all);
  ASSERT_TRUE(desktop::onboarding::schedule_relaunch(temp / "Tavrin", sleeper.pid()).has_value());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker));  // still waiting for the sleeper
  sleeper.wait();
  ASSERT_TRUE(support::eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  EXPECT_EQ(support::read_file(marker), "app\n");
}

}  // namespace
}  // namespace tavrin::updater

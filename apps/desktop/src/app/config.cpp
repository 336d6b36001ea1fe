// The compiled-in configuration and its creation on a thread with a large stack.
#include "config.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kivo::desktop {

namespace {
// The update manifest and the public key of the release signature (a minisign public-key file,
// base64). Releases are signed with the matching secret key, kept outside the repository.
constexpr std::string_view update_endpoint = "https://kivo.dev/updates/latest.json";
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjg1ODQ1NTQxQjVEMEFBOApSV1NvQ2wwYlZFVl"
    "l1SHA5Z1ZxMFZqUlVkYzIwYUNCYWdHbkpscDBIUWdDYkFyY0ZzVWRlaDRjWQo=";
static_assert(update_pubkey.size() == 152);

#ifdef KIVO_TEST_UPDATER
// Test builds only: a test names its loopback manifest and the key it signs with, and installs
// into a copy of kivo. A build that is shipped has no such door.
void use_test_updater(UpdaterConfig& updater) {
  if (const char* endpoint = std::getenv("KIVO_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint) {
    updater.endpoints = {endpoint};
  }
  if (const char* key = std::getenv("KIVO_TEST_UPDATE_PUBKEY"); key && *key) updater.pubkey = key;
}
#endif
}  // namespace

AppConfig generated_context(std::vector<EmbeddedAsset> assets,
                            std::vector<std::string> csp_hashes) {
  AppConfig config;
  config.updater.endpoints.emplace_back(update_endpoint);
  config.updater.pubkey = std::string(update_pubkey);
#ifdef KIVO_TEST_UPDATER
  use_test_updater(config.updater);
#endif
  config.assets = std::move(assets);
  config.csp_hashes = std::move(csp_hashes);
  return config;
}

namespace {
void* run_thread(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Status run_on_stack(std::size_t stack_size, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attr, stack_size) == 0 &&
      pthread_create(&thread, &attr, run_thread, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return {};
}

AppConfig make_config_or_exit(std::vector<EmbeddedAsset> assets,
                              std::vector<std::string> csp_hashes) {
  AppConfig config;
  bool failed = false;
  auto started = run_on_stack(config_stack_size, [&] {
    try {
      config = generated_context(std::move(assets), std::move(csp_hashes));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Kivo: the application configuration could not be built: %s\n",
                   e.what());
      failed = true;
    } catch (...) {
      std::fprintf(stderr, "Kivo: the application configuration could not be built\n");
      failed = true;
    }
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::exit(101);
  }
  if (failed) std::exit(101);
  return config;
}

}  // namespace kivo::desktop

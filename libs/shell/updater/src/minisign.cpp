// Minisign public keys and signature checks on libsodium (Ed25519 over BLAKE2b-512).
#include "kivo/shell/updater/minisign.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

namespace kivo::shell {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

kivo::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return kivo::fail("update key: not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return kivo::fail("update key: not a minisign public key");
  }
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return kivo::fail("update key: not a minisign public key");
  }
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

kivo::Status verify_minisign(std::string_view data, std::string_view base64_signature_file,
                             const MinisignPublicKey& key) {
  if (!sodium_ready()) return kivo::fail("update signature: libsodium did not start");
  const auto file = decode_base64(base64_signature_file);
  if (!file) return kivo::fail("update signature: not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return kivo::fail("update signature: not a minisign signature");
  }
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 74) return kivo::fail("update signature: not a minisign signature");
  if (raw->compare(0, 2, "ED") != 0) {
    return kivo::fail("update signature: only prehashed minisign signatures are accepted");
  }
  if (!std::equal(key.key_id.begin(), key.key_id.end(),
                  reinterpret_cast<const std::uint8_t*>(raw->data() + 2))) {
    return kivo::fail("update signature: made with another key");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  unsigned char digest[crypto_generichash_BYTES_MAX];
  if (crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0) != 0 ||
      crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data()) != 0) {
    return kivo::fail("update signature: the package does not match its signature");
  }

  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return kivo::fail("update signature: not a minisign signature");
  }
  std::string signed_comment(raw->data() + 10, crypto_sign_BYTES);
  signed_comment += lines[2].substr(trusted_prefix.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return kivo::fail("update signature: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace kivo::shell

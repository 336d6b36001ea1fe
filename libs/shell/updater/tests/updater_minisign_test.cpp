// Tests of the minisign check against keys and signatures made here with libsodium.
#include <gtest/gtest.h>

#include "kivo/shell/updater/minisign.hpp"
#include "minisign_keys.hpp"

using namespace kivo::shell;
using kivo::shell::testing::MinisignKeys;
using kivo::shell::testing::to_base64;

TEST(Minisign, GoodSignatureVerifies) {
  MinisignKeys keys;
  const auto key = parse_minisign_public_key(keys.public_key());
  ASSERT_TRUE(key) << key.error();
  const std::string data = "the new program\n";
  EXPECT_TRUE(verify_minisign(data, keys.sign(data), *key));
  EXPECT_TRUE(verify_minisign("", keys.sign(""), *key));
}

TEST(Minisign, EveryForgeryIsRefused) {
  MinisignKeys keys;
  const auto key = *parse_minisign_public_key(keys.public_key());
  const std::string data = "the new program";

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
  };
  // A signature whose trusted comment was changed after signing.
  std::string swapped_comment;
  {
    std::string file(4096, '\0');
    const std::string good = keys.sign(data, "timestamp:1");
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), good.data(),
                      good.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    file.resize(len);
    file.replace(file.find("timestamp:1"), 11, "timestamp:2");
    swapped_comment = to_base64(file);
  }
  const Case cases[] = {
      {"changed data", data + "!", keys.sign(data)},
      {"another key", data, MinisignKeys().sign(data)},
      {"same key id, other secret", data, keys.with_same_id().sign(data)},
      {"trusted comment changed", data, swapped_comment},
      {"legacy unhashed form", data, keys.sign(data, "t", "Ed")},
      {"not base64", data, "%%%"},
      {"empty", data, ""},
      {"a public key instead", data, keys.public_key()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_minisign(c.data, c.signature, key)) << c.what;
  }
}

TEST(Minisign, UnreadableKeysAreRefused) {
  MinisignKeys keys;
  for (const std::string& text :
       {std::string("not base64!"), std::string(""), to_base64("untrusted comment: x\n"),
        keys.sign("x"), to_base64("untrusted comment: x\n" + to_base64("Ed123") + "\n")}) {
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
  }
}

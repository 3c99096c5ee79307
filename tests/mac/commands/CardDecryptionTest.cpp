// Card-data decryption: single DES against published vectors, the triple-DES
// order against Python's cryptography package, and the key setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CardKeyFile.h"
#include "OddSettingsFile.h"
#include "KvlEncryptionUtil.h"

namespace tarn {
namespace {

using testing::fromHex;
using testing::ScopedConfigHome;
using Bytes = std::vector<uint8_t>;

std::string toHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(CardDecryption, SingleDesPublishedVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // FIPS 81's "Now is t" example and the classic worked example of the key schedule.
  const Vector vectors[] = {
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
  };
  KvlEncryptionUtil util;
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    const auto cipher = util.encriptionDataWithDES(fromHex(v.plain), fromHex(v.key));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(toHex(*cipher), v.cipher);
    const auto plain = util.decriptionDataWithDES(fromHex(v.cipher), fromHex(v.key));
    ASSERT_TRUE(plain);
    EXPECT_EQ(toHex(*plain), v.plain);
  }
}

TEST(CardDecryption, LengthsThatAreRefused) {
  KvlEncryptionUtil util;
  const Bytes key8 = fromHex(testing::kKey1);
  const Bytes key24 = testing::testKey();
  const Bytes block16(16, 0x5A);
  const Bytes twelve(12, 0x5A);
  EXPECT_FALSE(util.decriptionDataWithDES(twelve, key8));
  EXPECT_FALSE(util.encriptionDataWithDES(twelve, key8));
  EXPECT_FALSE(util.decriptionDataWithTDES(twelve, key24));
  EXPECT_FALSE(util.decriptionDataWithDES(block16, Bytes(7, 1)));
  EXPECT_FALSE(util.decriptionDataWithTDES(block16, Bytes(key24.begin(), key24.end() - 1)));
  Bytes key25 = key24;
  key25.push_back(0);
  EXPECT_FALSE(util.decriptionDataWithTDES(block16, key25));

  // Round trip keeps the length; equal keys make the triple form single DES.
  const auto cipher = util.encriptionDataWithDES(block16, key8);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->size(), 16u);
  EXPECT_EQ(util.decriptionDataWithDES(*cipher, key8), block16);
  Bytes triple;
  for (int i = 0; i < 3; ++i) triple.insert(triple.end(), key8.begin(), key8.end());
  EXPECT_EQ(util.decriptionDataWithTDES(*cipher, triple), util.decriptionDataWithDES(*cipher, key8));

  // A weak key still deciphers.
  EXPECT_TRUE(util.decriptionDataWithDES(block16, fromHex("0101010101010101")));

  // The text form takes the key text's character codes.
  const std::string keyText = "ABCDEFGHabcdefgh01234567";
  const std::string data(8, 'z');
  EXPECT_EQ(util.decriptionTextWithTDES(data, keyText),
            util.decriptionDataWithTDES(Bytes(data.begin(), data.end()), Bytes(keyText.begin(), keyText.end())));
}

// Runs Debian's Python (isolated, so no user packages) and returns its output.
std::optional<std::string> runPython(const std::string& script, const std::string& args) {
  const std::string command = std::string(TARN_SYSTEM_PYTHON) + " -I -c '" + script + "' " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(CardDecryption, TripleDesOrderAgreesWithPythonCryptography) {
  // Python applies the steps in the order given: decrypt k1, encrypt k2,
  // decrypt k3; its second line is the usual EDE3 decryption of the same key.
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "def des(k, d, enc):\n"
      "    c = Cipher(algorithms.TripleDES(k), modes.ECB())\n"
      "    x = c.encryptor() if enc else c.decryptor()\n"
      "    return x.update(d) + x.finalize()\n"
      "k = bytes.fromhex(sys.argv[1]); d = bytes.fromhex(sys.argv[2])\n"
      "print(des(k[16:], des(k[8:16], des(k[:8], d, False), True), False).hex())\n"
      "print(des(k, d, False).hex())\n";
  const Bytes key = testing::testKey();
  const Bytes data = fromHex("5468652071756663b3e4f5a6978800ff0011223344556677");
  const std::optional<std::string> out = runPython(script, toHex(key) + " " + toHex(data));
  if (!out) {
    if (std::getenv("CI") != nullptr) FAIL() << "python3-cryptography is missing";
    GTEST_SKIP() << "python3-cryptography is not installed";
  }
  const size_t newline = out->find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string partOrder = out->substr(0, newline);
  const std::string usualOrder = out->substr(newline + 1, out->find('\n', newline + 1) - newline - 1);

  KvlEncryptionUtil util;
  const auto ours = util.decriptionDataWithTDES(data, key);
  ASSERT_TRUE(ours);
  EXPECT_EQ(toHex(*ours), partOrder);
  // With k1 and k3 different the usual keying order gives other bytes.
  EXPECT_NE(toHex(*ours), usualOrder);
}

TEST(CardDecryption, KeyComesFromThePrivateSettingsFile) {
  ScopedConfigHome home;
  KvlEncryptionUtil util;
  const Bytes block(8, 0x33);
  EXPECT_FALSE(util.getKvlDecriptionKey());
  EXPECT_FALSE(util.decriptionDataWithTDES(block));

  home.writeTestKey();
  EXPECT_EQ(util.getKvlDecriptionKey(), testing::testKey());
  EXPECT_EQ(util.decriptionDataWithTDES(block), util.decriptionDataWithTDES(block, testing::testKey()));
  const std::string text(8, 'q');
  EXPECT_EQ(util.decriptionTextWithTDES(text),
            util.decriptionDataWithTDES(Bytes(text.begin(), text.end()), testing::testKey()));

  // Readable by others, a piece missing, too short or not lower-case hex: no key.
  home.writeKeyFile(
      std::string("key1 = ") + testing::kKey1 + "\nkey2 = " + testing::kKey2 + "\nkey3 = " + testing::kKey3 + "\n",
      0644);
  EXPECT_FALSE(util.getKvlDecriptionKey());
  for (const std::string& bad :
       {std::string("key1 = ") + testing::kKey1 + "\nkey2 = " + testing::kKey2 + "\n",
        std::string("key1 = ") + testing::kKey1 + "\nkey2 = " + testing::kKey2 + "\nkey3 = 456789abcdef012\n",
        std::string("key1 = ") + testing::kKey1 + "\nkey2 = " + testing::kKey2 + "\nkey3 = 456789ABCDEF0123\n",
        std::string("key1 = ") + testing::kKey1 + "\nkey2 = " + testing::kKey2 + "\nkey3 = 456789abcdef012g\n"}) {
    home.writeKeyFile(bad);
    EXPECT_FALSE(util.getKvlDecriptionKey()) << bad;
  }

  // A link in place of the file is not followed.
  const std::string target = home.keyFile() + ".real";
  home.writeTestKey();
  std::filesystem::rename(home.keyFile(), target);
  std::filesystem::create_symlink(target, home.keyFile());
  EXPECT_FALSE(util.getKvlDecriptionKey());
}

// A key file that is no small regular file gives no key, at once, even when
// it starts with a good one.
TEST(CardDecryption, OddKeyFileGivesNoKeyAtOnce) {
  ScopedConfigHome home;
  KvlEncryptionUtil util;
  for (const OddKind kind : kOddKinds) {
    SCOPED_TRACE(nameOf(kind));
    OddSettingsFile file(
        home.keyFile(), kind,
        std::string("key1 = ") + testing::kKey1 + "\nkey2 = " + testing::kKey2 + "\nkey3 = " + testing::kKey3 + "\n");
    ASSERT_TRUE(file.made());
    std::optional<Bytes> key = Bytes{1};
    EXPECT_TRUE(file.returnsWithin([&] { key = util.getKvlDecriptionKey(); }));
    EXPECT_FALSE(key);
  }
}

}  // namespace
}  // namespace tarn

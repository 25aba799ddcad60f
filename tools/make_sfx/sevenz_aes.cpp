#include "make_sfx/sevenz_aes.h"

#include <string.h>

#include "make_sfx/failure.h"
#include "make_sfx/random_source.h"

namespace {

const unsigned CYCLES_POWER = 19;
const uint8_t AES_METHOD[4] = {0x06, 0xF1, 0x07, 0x01};
// Properties: the cycles' power with bit 6 "an IV follows", then (salt size - 1) << 4 |
// (IV size - 1) without the bits the first byte gave: no salt, 16 bytes of IV.
const uint8_t HAS_IV = 0x40;
const uint8_t IV_SIZE_LOW = SEVEN_AES_BLOCK - 1;

Bytes utf16le(const std::string& text) {
  Bytes out;
  put_utf16_text(out, text);
  return out;
}

}  // namespace

SevenKey seven_key(const std::string& password) {
  Bytes text = utf16le(password);
  // One run of the password and the round's number, hashed 2^19 times in one digest.
  Bytes run = text;
  run.resize(text.size() + 8);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  if (!sha || EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) != 1) refuse("OpenSSL cannot start SHA-256");
  for (uint64_t i = 0; i < (uint64_t(1) << CYCLES_POWER); ++i) {
    for (int k = 0; k < 8; ++k) run[text.size() + k] = uint8_t(i >> (8 * k));
    EVP_DigestUpdate(sha, run.data(), run.size());
  }
  SevenKey key;
  EVP_DigestFinal_ex(sha, key.key, nullptr);
  EVP_MD_CTX_free(sha);
  return key;
}

SevenCoder seven_aes_begin(SevenAes& a, const SevenKey& key) {
  uint8_t iv[SEVEN_AES_BLOCK];
  random_fill(iv, sizeof iv);
  a.ctx = EVP_CIPHER_CTX_new();
  a.held = 0;
  if (!a.ctx || EVP_EncryptInit_ex(a.ctx, EVP_aes_256_cbc(), nullptr, key.key, iv) != 1)
    refuse("OpenSSL cannot start AES-256");
  EVP_CIPHER_CTX_set_padding(a.ctx, 0);
  SevenCoder coder{Bytes(AES_METHOD, AES_METHOD + sizeof AES_METHOD),
                   Bytes{uint8_t(CYCLES_POWER | HAS_IV), IV_SIZE_LOW}};
  coder.properties.insert(coder.properties.end(), iv, iv + sizeof iv);
  return coder;
}

void seven_aes_apply(SevenAes& a, const uint8_t* data, size_t n, Bytes& out) {
  size_t at = out.size();
  out.resize(at + a.held + n);
  int made = 0;
  if (a.held) {
    size_t fill = std::min(n, SEVEN_AES_BLOCK - a.held);
    memcpy(a.partial + a.held, data, fill);
    a.held += fill, data += fill, n -= fill;
    if (a.held < SEVEN_AES_BLOCK) {
      out.resize(at);
      return;
    }
    EVP_EncryptUpdate(a.ctx, out.data() + at, &made, a.partial, int(SEVEN_AES_BLOCK));
    at += size_t(made);
    a.held = 0;
  }
  size_t whole = n / SEVEN_AES_BLOCK * SEVEN_AES_BLOCK;
  if (whole) EVP_EncryptUpdate(a.ctx, out.data() + at, &made, data, int(whole));
  at += whole ? size_t(made) : 0;
  memcpy(a.partial, data + whole, n - whole);
  a.held = n - whole;
  out.resize(at);
}

void seven_aes_finish(SevenAes& a, Bytes& out) {
  if (a.held) {
    memset(a.partial + a.held, 0, SEVEN_AES_BLOCK - a.held);
    size_t at = out.size();
    out.resize(at + SEVEN_AES_BLOCK);
    int made = 0;
    EVP_EncryptUpdate(a.ctx, out.data() + at, &made, a.partial, int(SEVEN_AES_BLOCK));
    a.held = 0;
  }
  EVP_CIPHER_CTX_free(a.ctx);
  a.ctx = nullptr;
}

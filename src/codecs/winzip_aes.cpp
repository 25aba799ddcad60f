// WinZip AES through CNG. The key stream is made in batches: one BCryptEncrypt call turns
// 256 counter blocks into 4 KiB of key stream (ECB over the counters is CTR's key stream),
// so a megabyte of data costs 256 calls, and the data itself is only XORed here. The HMAC
// is fed each piece of encrypted data before it is decrypted.
#include "codecs/winzip_aes.h"

#include "base/bytes.h"

AesState aes_state;

namespace {

enum {
  AES_BLOCK = 16,
  SHA1_SIZE = 20,
  MAX_KEY_SIZE = 32,
  PBKDF2_ITERATIONS = 1000,
};

// In the order of CngCalls' fields.
const char CNG_ENTRY_NAMES[] =
    "BCryptOpenAlgorithmProvider\0BCryptSetProperty\0BCryptDeriveKeyPBKDF2\0"
    "BCryptGenerateSymmetricKey\0BCryptEncrypt\0BCryptDestroyKey\0BCryptCreateHash\0"
    "BCryptHashData\0BCryptFinishHash\0BCryptDestroyHash\0BCryptDecrypt\0";
static_assert(sizeof(CngCalls) == 11 * sizeof(FARPROC), "one entry point a name");

const WCHAR CHAIN_MODE_ECB[] = BCRYPT_CHAIN_MODE_ECB;

// The state through a pointer the optimiser cannot see through: its fields are then
// reached by short offsets from a register instead of by full addresses, each of which
// would also cost the 32-bit image a relocation.
AesState& state() {
  AesState* s = &aes_state;
  __asm__("" : "+r"(s));
  return *s;
}

// Looks the entry points up and opens both providers, once a process.
bool bind_cng() {
  AesState& s = state();
  if (s.aes_provider) return true;
  if (!aes_bind_calls()) return false;
  BCRYPT_ALG_HANDLE aes;
  if (s.cng.open_algorithm(&s.hmac_provider, BCRYPT_SHA1_ALGORITHM, nullptr,
                           BCRYPT_ALG_HANDLE_HMAC_FLAG) ||
      s.cng.open_algorithm(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0))
    return false;
  // CNG chains AES blocks (CBC) by default; the counter blocks must be enciphered alone.
  if (s.cng.set_property(aes, BCRYPT_CHAINING_MODE,
                         reinterpret_cast<PUCHAR>(const_cast<WCHAR*>(CHAIN_MODE_ECB)),
                         sizeof CHAIN_MODE_ECB, 0))
    return false;
  s.aes_provider = aes;
  return true;
}

// The next batch of key stream: counter blocks (the value little-endian, zeros behind),
// enciphered in place. A 64-bit value numbers the blocks of any Zip64 entry (32 bits would
// run out at 64 GiB).
void next_keystream() {
  AesState& s = state();
  byte_fill(s.keystream, 0, AES_KEYSTREAM_SIZE);
  for (uint32_t at = 0; at < AES_KEYSTREAM_SIZE; at += AES_BLOCK) {
    uint64_t value = s.counter++;
    for (uint32_t i = 0; i < 8; ++i, value >>= 8) s.keystream[at + i] = uint8_t(value);
  }
  ULONG made;
  s.status |= s.cng.encrypt(s.key, s.keystream, AES_KEYSTREAM_SIZE, nullptr, nullptr, 0,
                            s.keystream, AES_KEYSTREAM_SIZE, &made, 0);
  s.used = 0;
}

}  // namespace

bool aes_bind_calls() {
  AesState& s = state();
  // The last entry is set only once all the others are.
  if (s.cng.decrypt) return true;
  HMODULE library = load_crypto_library();
  if (!library) return false;
  FARPROC* entry = reinterpret_cast<FARPROC*>(&s.cng);
  for (const char* name = CNG_ENTRY_NAMES; *name; name += text_length(name) + 1)
    if (!(*entry++ = GetProcAddress(library, name))) return false;
  return true;
}

int aes_start(const char* password, uint32_t strength, const uint8_t* salt) {
  AesState& s = state();
  aes_release();
  if (!bind_cng()) return AES_NO_CNG;
  uint32_t salt_size = aes_salt_size(strength), key_size = 2 * salt_size;
  // AES key, HMAC key, verifier.
  uint8_t derived[2 * MAX_KEY_SIZE + AES_VERIFIER_SIZE];
  uint32_t derived_size = 2 * key_size + AES_VERIFIER_SIZE;
  if (s.cng.derive_pbkdf2(s.hmac_provider,
                          reinterpret_cast<PUCHAR>(const_cast<char*>(password)),
                          text_length(password), const_cast<PUCHAR>(salt), salt_size,
                          PBKDF2_ITERATIONS, derived, derived_size, 0))
    return AES_NO_CNG;
  if (byte_compare(derived + 2 * key_size, salt + salt_size, AES_VERIFIER_SIZE)) return AES_WRONG;
  // A failure here shows when the entry ends: its code then never matches.
  s.status = s.cng.generate_key(s.aes_provider, &s.key, nullptr, 0, derived, key_size, 0) |
             s.cng.create_hash(s.hmac_provider, &s.mac, nullptr, 0, derived + key_size,
                               key_size, 0);
  s.counter = 1;
  s.used = AES_KEYSTREAM_SIZE;
  return AES_OK;
}

void aes_decrypt_buffer(uint8_t* data, uint32_t n) {
  AesState& s = state();
  s.status |= s.cng.hash_data(s.mac, data, n, 0);
  for (; n; --n) {
    if (s.used == AES_KEYSTREAM_SIZE) next_keystream();
    *data++ ^= s.keystream[s.used++];
  }
}

bool aes_finish(const uint8_t stored[AES_MAC_SIZE]) {
  AesState& s = state();
  uint8_t code[SHA1_SIZE];
  s.status |= s.cng.finish_hash(s.mac, code, SHA1_SIZE, 0);
  bool matches = s.status == 0 && byte_compare(code, stored, AES_MAC_SIZE) == 0;
  aes_release();
  return matches;
}

void aes_release() {
  AesState& s = state();
  if (s.key) s.cng.destroy_key(s.key);
  if (s.mac) s.cng.destroy_hash(s.mac);
  s.key = nullptr;
  s.mac = nullptr;
}

// 7zAES through CNG: a SHA-256 provider for the key and an AES provider in its default
// chaining mode, CBC, for the data, with the entry points the ZIP AES looks up. The key's
// rounds are hashed in batches: one buffer holds as many (salt, password, counter) records
// as fit, and only the counters change from batch to batch, so 2^19 rounds cost a few
// thousand BCryptHashData calls instead of half a million. The CBC chain is kept here, not
// left to CNG's IV handling: each call starts from a copy of the last ciphertext block.
#include "codecs/sevenz_aes.h"

#include "base/bytes.h"
#include "codecs/winzip_aes.h"

namespace {

enum {
  KEY_SIZE = 32,
  MAX_SALT = 16,
  COUNTER_BYTES = 8,  // the round's number, below 2^24
  // The password prompt and /password: take 254 UTF-16 units; a longer one is cut here.
  MAX_PASSWORD_BYTES = 512,
  ROUNDS_BUFFER = 4096,  // holds at least 7 of the longest records
  CYCLES_MASK = 0x3F,
  SALT_FLAG = 0x80,
  IV_FLAG = 0x40,
};

// What a key is derived from, compared as a whole with the last one's.
struct KeyInput {
  uint32_t cycles;
  uint32_t salt_size;
  uint32_t password_size;  // bytes
  uint8_t salt[MAX_SALT];
  uint8_t password[MAX_PASSWORD_BYTES];  // UTF-16LE, zeros behind
};

// The last key derived, with what it was derived from. (The providers are in aes_state.)
struct KeyCache {
  bool valid;  // key belongs to input
  KeyInput input;
  uint8_t key[KEY_SIZE];
  uint8_t rounds[ROUNDS_BUFFER];  // the batch of records being hashed
};
KeyCache key_cache;

// The cache and the shared CNG state through pointers the optimiser cannot see through,
// as in winzip_aes.cpp: short offsets from a register instead of full addresses, each of
// which would cost the 32-bit image a relocation.
KeyCache& cache() {
  KeyCache* c = &key_cache;
  __asm__("" : "+r"(c));
  return *c;
}

AesState& cng_state() {
  AesState* s = &aes_state;
  __asm__("" : "+r"(s));
  return *s;
}

// Reads the properties into `in` (zeroed first) and the IV into aes->iv. The first byte:
// cycles power in bits 0-5, one more byte of salt (bit 7) and of IV (bit 6); the second
// byte, when either bit is set: further salt (high nibble) and IV (low).
bool parse(const uint8_t* p, uint32_t size, KeyInput* in, SevenZipAes* aes) {
  byte_fill(in, 0, sizeof *in);
  byte_fill(aes->iv, 0, SEVENZ_AES_BLOCK);
  if (size < 1) return false;
  uint32_t b0 = p[0], b1 = 0, head = 1;
  if (b0 & (SALT_FLAG | IV_FLAG)) {
    if (size < 2) return false;
    b1 = p[1];
    head = 2;
  }
  uint32_t salt_size = (b0 >> 7) + (b1 >> 4), iv_size = (b0 >> 6 & 1) + (b1 & 0x0F);
  in->cycles = b0 & CYCLES_MASK;
  in->salt_size = salt_size;
  if (in->cycles > SEVENZ_AES_MAX_CYCLES_POWER || size != head + salt_size + iv_size)
    return false;
  byte_copy(in->salt, p + head, salt_size);
  byte_copy(aes->iv, p + head + salt_size, iv_size);
  return true;
}

// SHA-256 for the key, then AES (in CNG's default mode, CBC), as aes_state lists them.
const WCHAR* const PROVIDER_NAMES[] = {BCRYPT_SHA256_ALGORITHM, BCRYPT_AES_ALGORITHM};

bool open_providers() {
  AesState& s = cng_state();
  BCRYPT_ALG_HANDLE* provider = &s.sha256_provider;
  for (const WCHAR* name : PROVIDER_NAMES) {
    if (!*provider && s.cng.open_algorithm(provider, name, nullptr, 0)) *provider = nullptr;
    if (!*provider++) return false;
  }
  return true;
}

// SHA-256 over 2^cycles records (salt, password, round number LE 64) into the cache's key.
bool derive_key() {
  KeyCache& c = cache();
  AesState& s = cng_state();
  const KeyInput& in = c.input;
  uint32_t text = in.salt_size + in.password_size, record = text + COUNTER_BYTES;
  uint32_t per_batch = ROUNDS_BUFFER / record;
  for (uint8_t* r = c.rounds; r + record <= c.rounds + ROUNDS_BUFFER; r += record) {
    byte_copy(r, in.salt, in.salt_size);
    byte_copy(r + in.salt_size, in.password, in.password_size);
  }
  BCRYPT_HASH_HANDLE hash;
  if (s.cng.create_hash(s.sha256_provider, &hash, nullptr, 0, nullptr, 0, 0)) return false;
  NTSTATUS status = 0;
  uint32_t round = 0, rounds = 1u << in.cycles;
  while (round < rounds) {
    uint32_t n = rounds - round < per_batch ? rounds - round : per_batch;
    for (uint8_t* counter = c.rounds + text; counter < c.rounds + n * record; counter += record)
      for (uint32_t k = 0, value = round++; k < COUNTER_BYTES; ++k, value >>= 8)
        counter[k] = uint8_t(value);
    status |= s.cng.hash_data(hash, c.rounds, n * record, 0);
  }
  status |= s.cng.finish_hash(hash, c.key, KEY_SIZE, 0);
  s.cng.destroy_hash(hash);
  return status == 0;
}

// Makes the cache's key the key of `in` with `password` added, deriving it only when
// something changed since the last time.
bool prepare_key(KeyInput* in, const WCHAR* password) {
  KeyCache& c = cache();
  // UTF-16LE is the WCHARs' own layout on Windows' (and the host's) little-endian machines.
  uint32_t units = 0;
  while (password[units] && units < MAX_PASSWORD_BYTES / 2) ++units;
  in->password_size = 2 * units;
  byte_copy(in->password, password, in->password_size);
  if (c.valid && !byte_compare(&c.input, in, sizeof *in)) return true;
  byte_copy(&c.input, in, sizeof *in);
  c.valid = derive_key();
  return c.valid;
}

}  // namespace

int sevenz_aes_start(SevenZipAes* aes, const uint8_t* properties, uint32_t size,
                     const WCHAR* password) {
  aes->key = nullptr;
  aes->status = 0;
  KeyInput in;
  if (!parse(properties, size, &in, aes)) return SEVENZ_AES_BAD_PROPERTIES;
  AesState& s = cng_state();
  if (!aes_bind_calls() || !open_providers() || !prepare_key(&in, password) ||
      s.cng.generate_key(s.cbc_provider, &aes->key, nullptr, 0, cache().key, KEY_SIZE, 0)) {
    aes->key = nullptr;
    return SEVENZ_AES_NO_CNG;
  }
  return SEVENZ_AES_OK;
}

bool sevenz_aes_decrypt(SevenZipAes* aes, uint8_t* data, uint32_t n) {
  uint8_t iv[SEVENZ_AES_BLOCK];
  byte_copy(iv, aes->iv, SEVENZ_AES_BLOCK);
  byte_copy(aes->iv, data + n - SEVENZ_AES_BLOCK, SEVENZ_AES_BLOCK);
  ULONG done;
  aes->status |= cng_state().cng.decrypt(aes->key, data, n, nullptr, iv, SEVENZ_AES_BLOCK, data,
                                         n, &done, 0);
  return aes->status == 0;
}

void sevenz_aes_end(SevenZipAes* aes) {
  if (aes->key) cng_state().cng.destroy_key(aes->key);
  aes->key = nullptr;
}

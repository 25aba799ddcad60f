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
  COUNTER_BYTES = 8,  // the round's number; below 2^24, so only its low 4 bytes change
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

// The cache through a pointer the optimiser cannot see through, as in winzip_aes.cpp:
// short offsets from a register instead of full addresses with relocations.
KeyCache& cache() {
  KeyCache* c = &key_cache;
  __asm__("" : "+r"(c));
  return *c;
}

struct Parsed {
  uint32_t cycles, salt_size, iv_size;
  const uint8_t* salt;
  const uint8_t* iv;
};

// The first byte: cycles power in bits 0-5, one more byte of salt (bit 7) and of IV (bit
// 6); the second byte, when either bit is set: further salt (high nibble) and IV (low).
bool parse(const uint8_t* p, uint32_t size, Parsed* out) {
  if (size < 1) return false;
  uint32_t b0 = p[0], b1 = 0, head = 1;
  if (b0 & (SALT_FLAG | IV_FLAG)) {
    if (size < 2) return false;
    b1 = p[1];
    head = 2;
  }
  out->cycles = b0 & CYCLES_MASK;
  out->salt_size = (b0 >> 7) + (b1 >> 4);
  out->iv_size = (b0 >> 6 & 1) + (b1 & 0x0F);
  out->salt = p + head;
  out->iv = out->salt + out->salt_size;
  return out->cycles <= SEVENZ_AES_MAX_CYCLES_POWER &&
         size == head + out->salt_size + out->iv_size;
}

bool open_providers() {
  AesState& s = aes_state;
  if (!s.sha256_provider &&
      s.cng.open_algorithm(&s.sha256_provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
    s.sha256_provider = nullptr;
  if (!s.cbc_provider && s.cng.open_algorithm(&s.cbc_provider, BCRYPT_AES_ALGORITHM, nullptr, 0))
    s.cbc_provider = nullptr;
  return s.sha256_provider && s.cbc_provider;
}

// SHA-256 over 2^cycles records (salt, password, round number LE 64) into the cache's key.
bool derive_key() {
  KeyCache& c = cache();
  const CngCalls& cng = aes_state.cng;
  const KeyInput& in = c.input;
  uint32_t text = in.salt_size + in.password_size, record = text + COUNTER_BYTES;
  uint32_t per_batch = ROUNDS_BUFFER / record;
  byte_fill(c.rounds, 0, ROUNDS_BUFFER);
  for (uint8_t* r = c.rounds; r + record <= c.rounds + ROUNDS_BUFFER; r += record) {
    byte_copy(r, in.salt, in.salt_size);
    byte_copy(r + in.salt_size, in.password, in.password_size);
  }
  BCRYPT_HASH_HANDLE hash;
  if (cng.create_hash(aes_state.sha256_provider, &hash, nullptr, 0, nullptr, 0, 0)) return false;
  NTSTATUS status = 0;
  uint32_t round = 0, rounds = 1u << in.cycles;
  while (round < rounds) {
    uint32_t n = rounds - round < per_batch ? rounds - round : per_batch;
    for (uint8_t* counter = c.rounds + text; counter < c.rounds + n * record; counter += record)
      for (uint32_t k = 0, value = round++; k < 4; ++k, value >>= 8) counter[k] = uint8_t(value);
    status |= cng.hash_data(hash, c.rounds, n * record, 0);
  }
  status |= cng.finish_hash(hash, c.key, KEY_SIZE, 0);
  cng.destroy_hash(hash);
  return status == 0;
}

// Makes the cache's key the key of these properties and password, deriving it only when
// one of them changed since the last time.
bool prepare_key(const Parsed& p, const WCHAR* password) {
  KeyCache& c = cache();
  KeyInput in;
  byte_fill(&in, 0, sizeof in);
  in.cycles = p.cycles;
  in.salt_size = p.salt_size;
  byte_copy(in.salt, p.salt, p.salt_size);
  // UTF-16LE is the WCHARs' own layout on Windows' (and the host's) little-endian machines.
  uint32_t units = 0;
  while (password[units] && units < MAX_PASSWORD_BYTES / 2) ++units;
  in.password_size = 2 * units;
  byte_copy(in.password, password, in.password_size);
  if (c.valid && !byte_compare(&c.input, &in, sizeof in)) return true;
  byte_copy(&c.input, &in, sizeof in);
  c.valid = derive_key();
  return c.valid;
}

}  // namespace

int sevenz_aes_start(SevenZipAes* aes, const uint8_t* properties, uint32_t size,
                     const WCHAR* password) {
  aes->key = nullptr;
  aes->status = 0;
  Parsed p;
  if (!parse(properties, size, &p)) return SEVENZ_AES_BAD_PROPERTIES;
  if (!aes_bind_calls() || !open_providers() || !prepare_key(p, password))
    return SEVENZ_AES_NO_CNG;
  byte_fill(aes->iv, 0, SEVENZ_AES_BLOCK);
  byte_copy(aes->iv, p.iv, p.iv_size);
  AesState& s = aes_state;
  if (s.cng.generate_key(s.cbc_provider, &aes->key, nullptr, 0, cache().key, KEY_SIZE, 0)) {
    aes->key = nullptr;
    return SEVENZ_AES_NO_CNG;
  }
  return SEVENZ_AES_OK;
}

bool sevenz_aes_decrypt(SevenZipAes* aes, uint8_t* data, uint32_t n) {
  if (n) {
    uint8_t iv[SEVENZ_AES_BLOCK];
    byte_copy(iv, aes->iv, SEVENZ_AES_BLOCK);
    byte_copy(aes->iv, data + n - SEVENZ_AES_BLOCK, SEVENZ_AES_BLOCK);
    ULONG done;
    aes->status |= aes_state.cng.decrypt(aes->key, data, n, nullptr, iv, SEVENZ_AES_BLOCK,
                                         data, n, &done, 0);
  }
  return aes->status == 0;
}

void sevenz_aes_end(SevenZipAes* aes) {
  if (aes->key) aes_state.cng.destroy_key(aes->key);
  aes->key = nullptr;
}

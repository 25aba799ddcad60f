// The LZMA decoder's parts, shared by its source files and open to the tests: the decoder
// state, the probability layout, the symbol loop and the input stage.
#pragma once

#include "codecs/lzma.h"
#include "platform/platform.h"

enum {
  // Range coder.
  PROB_BITS = 11,                  // probabilities are 11-bit fractions of 1
  PROB_INIT = 1 << (PROB_BITS - 1),
  MOVE_BITS = 5,                   // adaptation speed
  RANGE_TOP = 1 << 24,             // below this the range takes in one more byte
  // Model sizes.
  STATES = 12,
  POS_STATES_MAX = 16,             // 1 << pb, pb <= 4
  LITERAL_CODER_SIZE = 0x300,      // 256 plain + 512 matched probabilities
  MATCH_LEN_MIN = 2,
  END_POS_MODEL_INDEX = 14,        // distance slots below this code their low bits with
                                   // probabilities, above with direct bits and the align tree
  FULL_DISTANCES = 128,
  ALIGN_BITS = 4,
  // Probability layout: one array, the literal coders last since their count varies.
  IS_MATCH = 0,
  IS_REP0_LONG = IS_MATCH + STATES * POS_STATES_MAX,
  IS_REP = IS_REP0_LONG + STATES * POS_STATES_MAX,
  IS_REP_G0 = IS_REP + STATES,
  IS_REP_G1 = IS_REP_G0 + STATES,
  IS_REP_G2 = IS_REP_G1 + STATES,
  POS_SLOT = IS_REP_G2 + STATES,   // 4 length classes x 64 slots
  SPEC_POS = POS_SLOT + 4 * 64,    // reverse trees of the slots 4-13, indexed from 1
  ALIGN = SPEC_POS + 1 + FULL_DISTANCES - END_POS_MODEL_INDEX,
  // A length coder: choice, choice 2, low and mid trees per position state, high tree.
  LEN_CHOICE = 0,
  LEN_CHOICE2 = 1,
  LEN_LOW = 2,
  LEN_MID = LEN_LOW + POS_STATES_MAX * 8,
  LEN_HIGH = LEN_MID + POS_STATES_MAX * 8,
  LEN_CODER_SIZE = LEN_HIGH + 256,
  MATCH_LEN = ALIGN + (1 << ALIGN_BITS),
  REP_LEN = MATCH_LEN + LEN_CODER_SIZE,
  LITERAL = REP_LEN + LEN_CODER_SIZE,
  // Input: the most bytes one symbol can take (a match with a 6-bit slot, 26 direct bits
  // and the align tree takes 26), rounded up. The symbol loop runs while at least this
  // many bytes follow, so it never checks the input bit by bit.
  INPUT_MARGIN = 32,
  STAGE_SIZE = 4 * INPUT_MARGIN + 8,
  // A file-mode stream passes its output on at least this often, so the meter moves and an
  // abort is seen whatever the window's size.
  FLUSH_STEP = 65536,
  MIN_DICTIONARY = 4096,
  WIDE_COPY_SLACK = 16,            // a file-mode window's bytes beyond the dictionary
  END_MARKER_DISTANCE = 0xFFFFFFFF,
};

// What a run of the symbol loop ended with.
enum RunStatus { RUN_ON = 0, RUN_MARKER = 1, RUN_BAD = 2 };

// The decoder: between runs of the symbol loop, which keeps it in locals.
struct LzmaDecoder {
  uint32_t range, code;        // range coder; code < range while the data is valid
  uint32_t state;              // 0-6 after a literal, 7-11 after a match
  uint32_t rep[4];             // the last four distances less one; rep[0] the newest
  uint32_t lc, lp_mask, pb_mask;
  uint32_t prev_byte;          // the last byte put out since the dictionary reset, else 0
  uint32_t pending;            // bytes of the last match still to copy (cut by the window)
  uint16_t* probs;             // IS_MATCH.. LITERAL + (0x300 << (lc + lp))
  uint32_t probs_used;         // entries the current lc and lp use
  uint32_t probs_capacity;     // entries in the allocation behind probs; at least probs_used
  // Window: [window, window_end), written at out; in memory_mode the caller's buffer.
  uint8_t* window;
  uint8_t* window_end;
  uint8_t* out;
  uint8_t* flushed;            // file mode: output before this went to the sink already
  uint8_t* owned_window;       // file mode: the allocation, kept from stream to stream
  uint32_t owned_capacity;
  uintptr_t origin;            // out - origin: bytes since the dictionary reset (mod 2^32)
  uint32_t dictionary;         // distances must stay below min(this, bytes since reset)
  bool full;                   // bytes since the reset reached `dictionary`
  // Input stage: the last bytes of one input piece and the first of the next, where the
  // reader's own buffer holds fewer than INPUT_MARGIN. Owned bytes are [stage_pos,
  // stage_end); behind them lie copies of the reader's next bytes or zero padding.
  uint8_t stage[STAGE_SIZE];
  uint32_t stage_pos, stage_end;
};
extern LzmaDecoder lzma;

// The symbol loop: decodes one symbol, then more while *in < in_limit and lzma.out <
// out_limit; a match cut by out_limit leaves the rest in lzma.pending. Bytes up to
// in_limit + INPUT_MARGIN may be read. With out_limit == lzma.out the one symbol must be
// the end marker (anything else is RUN_BAD).
int decode_symbols(const uint8_t** in, const uint8_t* in_limit, uint8_t* out_limit);

// Sets lc/lp/pb from the coded byte (pb * 5 + lp) * 9 + lc and resets the probabilities
// and the state; false when out of range or over `max_lc_lp` together. The probabilities
// must have room for lc + lp = max_lc_lp.
bool set_properties(uint32_t coded, uint32_t max_lc_lp);
void reset_state();
// Allocates (or reuses) the window and the probabilities for a stream.
int prepare_window(uint64_t dictionary, uint64_t size, uint32_t probs_needed);
void reset_dictionary();
// Starts the range coder on the next five bytes; false when they are missing or the first
// is not 0.
bool start_range_coder();
// Decodes `size` bytes (UNLZMA_SIZE_UNKNOWN: up to the marker), then the marker when
// `marker`; answers UNLZMA_OK or UNLZMA_BAD_DATA. *taken counts the input bytes used.
int decode_lzma_run(uint64_t size, bool marker, uint64_t* taken);
// The next input byte, from the stage first; false when the input has ended.
bool take_byte(uint8_t* byte);
// Copies `size` input bytes into the window as output (an LZMA2 stored chunk).
int copy_stored(uint32_t size);
// Passes the output not yet passed on to the sink (file mode); in memory_mode moves
// sink.out_pos up to lzma.out.
void flush_output();
// Whether input is left behind the stream (stage or reader).
bool input_left();

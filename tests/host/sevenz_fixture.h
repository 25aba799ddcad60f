// 7z archives made by other tools (7zz, py7zr), taken apart far enough to test the 7z
// coders alone: the first folder of an archive (its coders, bind pairs and pack streams,
// behind a header stored plain or encoded), and a decoder of that folder that runs LZMA
// and LZMA2 through liblzma and every other coder through ours, chunk by chunk. The codec
// benchmark takes BCJ2 streams from it too, so it does without GoogleTest.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sevenzfx {

using Bytes = std::vector<uint8_t>;

struct Coder {
  Bytes id;
  uint32_t ins = 1, outs = 1;
  Bytes properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<uint32_t, uint32_t>> binds;  // (in stream, out stream)
  std::vector<uint32_t> packed;                      // in stream of each pack stream
  std::vector<uint64_t> unpack_sizes;                // one per out stream
  std::vector<Bytes> pack_streams;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
// A fresh folder under the temporary folder, removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& dir);

// Runs a shell command; false when it failed.
bool run(const std::string& command);
// The first folder of a 7z archive, the header decoded (with `password` when it is
// encrypted) where it is encoded; empty coders when the archive is not of that shape.
Folder first_folder(const Bytes& archive, const std::string& password = "");
// The folder's output with `password` (UTF-8) for 7zAES: our coders are fed pieces of at
// most `chunk` bytes. `error` gets what failed, empty when the output came out whole.
Bytes decode_folder(const Folder& f, const std::string& password, size_t chunk,
                    std::string* error);

// The input streams of the folder's coder `id`, decoded as far as the coders before it.
std::vector<Bytes> coder_inputs(const Folder& f, const Bytes& id, std::string* error);
// A program's bytes to convert: a Windows DLL of Wine's, 32-bit x86 code; empty when Wine
// is missing (tools/setup.sh installs it).
Bytes sample_program();

}  // namespace sevenzfx

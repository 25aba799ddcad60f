/*
 * Names ZIP compression methods from a fixed table and refuses entries whose method the
 * self-extractor cannot unpack. find_method is the one lookup behind method_supported and
 * method_text. The list of supported methods is built from the same table, so the hint in
 * refuse_methods follows the table.
 */
#include "make_sfx/input_limits.h"

#include "make_sfx/failure.h"

namespace {

struct Method {
  uint16_t number;
  const char* name;
  bool supported;
};

// The methods of the ZIP application note (4.4.5) and the AES mark of WinZip's note.
const Method METHODS[] = {
    {0, "stored", true},           {1, "Shrink", false},          {2, "Reduce", false},
    {3, "Reduce", false},          {4, "Reduce", false},          {5, "Reduce", false},
    {6, "Implode", false},         {8, "deflated", true},         {9, "Deflate64", false},
    {10, "PKWARE DCL Implode", false}, {12, "BZip2", false},      {14, "LZMA", true},
    {16, "IBM z/OS CMPSC", false}, {18, "IBM TERSE", false},      {19, "IBM LZ77 z", false},
    {93, "Zstandard", false},      {94, "MP3", false},            {95, "XZ", false},
    {96, "JPEG", false},           {97, "WavPack", false},        {98, "PPMd", false},
    {99, "AES encryption", false},
};

const Method* find_method(uint16_t number) {
  for (const Method& m : METHODS)
    if (m.number == number) return &m;
  return nullptr;
}

}  // namespace

bool method_supported(uint16_t method) {
  const Method* m = find_method(method);
  return m && m->supported;
}

std::string method_text(uint16_t method) {
  const Method* m = find_method(method);
  std::string number = "method " + std::to_string(method);
  // A listed method reads "BZip2 (method 12)", an unlisted one only "method 7".
  return m ? std::string(m->name) + " (" + number + ")" : number;
}

std::string supported_methods_text() {
  std::vector<std::string> names;
  for (const Method& m : METHODS)
    if (m.supported) names.push_back(std::to_string(m.number) + " " + m.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

void refuse_methods(const std::vector<MethodProblem>& problems) {
  std::vector<std::string> lines;
  bool aes = false;
  for (const MethodProblem& p : problems) {
    lines.push_back("\"" + p.name + "\": " + method_text(p.method));
    // One or more entries marked 99 add the AES hint once, however many such entries there are.
    aes = aes || p.method == 99;
  }
  std::string hint =
      "The self-extractor unpacks " + supported_methods_text() + " entries only: repack with " +
      "deflate or LZMA (zip -r, or 7z a -tzip -mm=LZMA), or give make-sfx the folder instead.";
  if (aes)
    hint += " An AES entry (method 99) is unpacked when its WinZip AES field (0x9901) is whole "
            "and names one of these methods; make-sfx --encrypt with the folder writes such "
            "entries.";
  refuse_list(count_text(problems.size(), "entry uses", "entries use") +
                  " a compression method the self-extractor cannot unpack:",
              lines, hint);
}

#pragma once
// CP932 to UTF-8 and back, one way per converter, for encoding.cpp: through
// glibc's iconv (converter_linux.cpp), or on Windows through its own code
// page 932 (converter_win.cpp). Internal to notices/.

#include <cstddef>
#include <memory>
#include <string>

namespace notices {

class Converter {
public:
    // to and from: "UTF-8" and "CP932", one each way. Throws NoticeError
    // when the system cannot convert between them.
    Converter(const char *to, const char *from);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts as much as possible; returns an errno (0 when all was converted:
    // EILSEQ for a character the other side lacks, EINVAL for one cut off)
    // and leaves in/inLeft at the first unconverted byte.
    int convert(const char *&in, size_t &inLeft, std::string &out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace notices

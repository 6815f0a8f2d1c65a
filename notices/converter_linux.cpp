// The Linux half of converter.h: glibc's iconv.

#include "converter.h"

#include "notice_file.h"

#include <cerrno>
#include <iconv.h>

namespace notices {

struct Converter::State {
    iconv_t cd;
};

Converter::Converter(const char *to, const char *from) : m_state(new State{iconv_open(to, from)})
{
    // iconv_open reports failure as -1, not as null. Throwing here means the destructor does not
    // run, so iconv_close is not called on that value.
    if (m_state->cd == reinterpret_cast<iconv_t>(-1))
        throw NoticeError(std::string("文字コード変換 ") + from + " → " + to + " を利用できません");
}

Converter::~Converter() { iconv_close(m_state->cd); }

int Converter::convert(const char *&in, size_t &inLeft, std::string &out)
{
    char buffer[16384];
    while (inLeft > 0) {
        char *inPtr = const_cast<char *>(in);
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(m_state->cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        in = inPtr;
        // E2BIG only means that the buffer is full: its bytes are already in out, and in and
        // inLeft have moved past them, so the loop goes on with the rest.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG)
            return errno;
    }
    return 0;
}

} // namespace notices

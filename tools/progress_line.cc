#include "progress_line.h"

namespace {

// Back to the start of the line; then, after the text, erase what is left of
// a longer line shown before.
const char kStartOfLine[] = "\r";
const char kEraseToEnd[] = "\x1b[K";

}  // namespace

CProgressLine::CProgressLine(std::FILE* out)
    : m_out(out), m_lastShown(std::chrono::steady_clock::now()) {}

bool CProgressLine::Due() const {
    return std::chrono::steady_clock::now() - m_lastShown >= std::chrono::seconds(1);
}

void CProgressLine::Show(const std::string& text) {
    std::fprintf(m_out, "%s%s%s", kStartOfLine, text.c_str(), kEraseToEnd);
    std::fflush(m_out);
    m_lastShown = std::chrono::steady_clock::now();
    m_showing = true;
}

void CProgressLine::Clear() {
    if (!m_showing) return;
    std::fprintf(m_out, "%s%s", kStartOfLine, kEraseToEnd);
    std::fflush(m_out);
    m_showing = false;
}

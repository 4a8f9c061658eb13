#include "answer_scan.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client_messages.h"

namespace {

constexpr int kMaxDepth = 1024;
constexpr int kMaxNumberText = 99;
constexpr int kImmediateMin = -536870912;
constexpr int kImmediateMax = 536870911;
// A run pair (2 bytes) stands for up to 256 slots; a packed pair for up to
// 255 bytes.
constexpr std::int64_t kMostSlotsPerByte = 128;
constexpr std::int64_t kMostBytesPerPair = 255;

// What the value model makes of a value, as far as an answer's shape needs.
enum class Kind { kEmpty, kInteger, kArray, kOther };

struct Seen {
    Kind kind = Kind::kEmpty;  // a slot never reached is missing, which reads as empty
    int integer = 0;
};

// The values whose kinds decide an answer's shape lie at most 4 arrays deep,
// at element 0 or 1 of each. They are numbered as a binary heap: the whole
// value is place 1, elements 0 and 1 of place p are places 2p and 2p + 1.
constexpr int kPlaces = 32;
constexpr int kRoot = 1;

int ElementPlace(int place, std::int64_t index) {
    if (place == 0 || 2 * place + 1 >= kPlaces || index > 1) return 0;
    return 2 * place + int(index);
}

// Reads one value and notes the kinds at the places above; every read is
// checked against the end of the payload.
class CValueWalk {
  public:
    CValueWalk(const char* payload, std::size_t length)
        : m_at(reinterpret_cast<const unsigned char*>(payload)), m_end(m_at + length) {}

    // Reads the value at the cursor; false when the payload is malformed.
    // place is where it lies (0: nowhere noted), depth the arrays around it.
    bool Value(int place, int depth) {
        if (m_emptySlotsLeft > 0) {
            --m_emptySlotsLeft;  // a run pair before this slot still fills it
            return true;
        }
        int tag = Byte();
        if (tag == 0) {  // a tag word: 00, two bytes not read, the tag
            const unsigned char* word = Take(3);
            tag = word == nullptr ? -1 : word[2];
        }
        if (tag < 0) return false;
        if (tag >= 8 && tag <= 23) return Integer(place, tag - 8);
        if (tag >= 37 && tag <= 41) return Array(tag - 37, place, depth);
        return ValueAfterTag(tag, place, depth);
    }

    const Seen& At(int place) const { return m_seen[place]; }

  private:
    bool ValueAfterTag(int tag, int place, int depth) {
        std::int32_t n = 0;
        switch (tag) {
            case 1:
                if (!Int32(&n)) return false;
                return n >= kImmediateMin && n <= kImmediateMax ? Integer(place, n)
                                                                : Note(place, Kind::kOther);
            case 2:  // n + 1, the characters, a zero byte
                return Int32(&n) && (n == 0 || Take(n) != nullptr) && Note(place, Kind::kOther);
            case 3:
                return Int32(&n) && Take(n) != nullptr && Note(place, Kind::kOther);
            case 4:
                return Int32(&n) && Array(n, place, depth);
            case 5:
                return LongNumber(place);
            case 24:
                return Integer(place, -1);
            case 25:
                return Integer(place, 127);
            case 26:
                return Integer(place, 128);
            case 27:
                return Integer(place, 256);
            case 28:
                return Integer(place, 255);
            case 29:
                n = Byte();
                return n >= 0 && Integer(place, static_cast<signed char>(n));
            case 30:
                return Int16(&n) && Integer(place, n);
            case 31:
            case 32:
                return Note(place, Kind::kOther);
            case 33:
                n = Byte();
                return n >= 0 && Array(n, place, depth);
            case 34:
                n = Byte();
                return n >= 0 && Take(n) != nullptr && Note(place, Kind::kOther);
            case 35:
                return Take(1) != nullptr && Note(place, Kind::kOther);
            case 36:
                return ShortNumber(place);
            case 42:
                return RunPair();
            case 43:
                return PackedBinary() && Note(place, Kind::kOther);
            case 44:
                return Int32(&n) && WideCharacters(n) && Note(place, Kind::kOther);
            case 45:
                n = Byte();
                return n >= 0 && WideCharacters(n) && Note(place, Kind::kOther);
            default:  // 6 and 7 are the empty value; so is every unknown tag
                return true;
        }
    }

    bool Array(std::int64_t count, int place, int depth) {
        if (count < 0 || count > kMostSlotsPerByte * Left() || depth >= kMaxDepth) return false;
        Note(place, Kind::kArray);
        for (std::int64_t i = 0; i < count; ++i) {
            if (!Value(ElementPlace(place, i), depth + 1)) return false;
        }
        return true;
    }

    // k empty slots, 0 standing for 256: this one and the k - 1 slots after
    // it, whichever arrays they belong to; what is left when the value ends
    // is ignored.
    bool RunPair() {
        int k = Byte();
        if (k < 0) return false;
        m_emptySlotsLeft = (k == 0 ? 256 : k) - 1;
        return true;
    }

    bool PackedBinary() {
        std::int32_t n = 0;
        std::int32_t packedLength = 0;
        if (!Int32(&n) || !Int32(&packedLength)) return false;
        const unsigned char* pairs = Take(packedLength);
        if (pairs == nullptr || n < 0 || packedLength % 2 != 0 ||
            n > kMostBytesPerPair * (packedLength / 2)) {
            return false;
        }
        std::int64_t expanded = 0;
        for (std::int32_t i = 0; i < packedLength; i += 2) expanded += pairs[i];
        return expanded <= n;
    }

    bool WideCharacters(std::int32_t n) {
        return n >= 0 && n <= Left() / 2 && Take(2 * n) != nullptr;
    }

    bool ShortNumber(int place) {
        int n = Byte();
        if (n < 0 || n > kMaxNumberText) return false;
        const unsigned char* text = Take(n);
        return text != nullptr && Number(text, n, place);
    }

    // A field of n bytes whose text ends before its last byte.
    bool LongNumber(int place) {
        std::int32_t n = 0;
        if (!Int32(&n)) return false;
        if (n == 0) return Integer(place, 0);
        if (n > kMaxNumberText + 1) return false;
        const unsigned char* field = Take(n);
        return field != nullptr && Number(field, n - 1, place);
    }

    // Read as the C library reads a number; an integral one in the
    // immediate range is an integer of the value model.
    bool Number(const unsigned char* text, int n, int place) {
        if (place == 0) return true;
        char terminated[kMaxNumberText + 1];
        std::memcpy(terminated, text, std::size_t(n));
        terminated[n] = '\0';
        double x = std::strtod(terminated, nullptr);
        if (x >= kImmediateMin && x <= kImmediateMax && x == std::trunc(x)) {
            return Integer(place, int(x));
        }
        return Note(place, Kind::kOther);
    }

    bool Integer(int place, int value) {
        Note(place, Kind::kInteger);
        m_seen[place].integer = value;
        return true;
    }

    // Always true, so that a read can end with it.
    bool Note(int place, Kind kind) {
        m_seen[place].kind = kind;
        return true;
    }

    std::int64_t Left() const { return m_end - m_at; }

    int Byte() { return m_at < m_end ? *m_at++ : -1; }

    // The next n bytes, or null when n is negative or more than are left.
    const unsigned char* Take(std::int64_t n) {
        if (n < 0 || n > Left()) return nullptr;
        const unsigned char* bytes = m_at;
        m_at += n;
        return bytes;
    }

    bool Int32(std::int32_t* n) {
        const unsigned char* p = Take(4);
        if (p == nullptr) return false;
        *n = std::int32_t(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                          std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]));
        return true;
    }

    bool Int16(std::int32_t* n) {
        const unsigned char* p = Take(2);
        if (p == nullptr) return false;
        *n = std::int16_t(p[0] << 8 | p[1]);
        return true;
    }

    const unsigned char* m_at;
    const unsigned char* m_end;
    int m_emptySlotsLeft = 0;
    // Place 0 takes what is noted nowhere.
    Seen m_seen[kPlaces];
};

// The place of the value that reading the message delivers: the whole
// message unless it is an array whose element 0 is an integer code (0: it
// delivers element 1) or something else (it delivers element 0).
int DeliveredPlace(const CValueWalk& walk) {
    if (walk.At(kRoot).kind != Kind::kArray) return kRoot;
    const Seen& code = walk.At(ElementPlace(kRoot, 0));
    if (code.kind != Kind::kInteger) return ElementPlace(kRoot, 0);
    return code.integer == 0 ? ElementPlace(kRoot, 1) : kRoot;
}

}  // namespace

AnswerScan ScanAnswer(const char* payload, std::size_t length, int* sequence) {
    CValueWalk walk(payload, length);
    if (!walk.Value(kRoot, 0)) return AnswerScan::kMalformed;
    int answer = DeliveredPlace(walk);
    if (walk.At(answer).kind != Kind::kArray) return AnswerScan::kNoReplyTag;
    // A response holds [87, reply tag, result] as its element 1; a request
    // holds its reply tag there.
    const Seen& code = walk.At(ElementPlace(answer, 0));
    int tag = ElementPlace(answer, 1);
    if (code.kind == Kind::kInteger && code.integer == kResponseCode) {
        if (walk.At(tag).kind != Kind::kArray) return AnswerScan::kNoReplyTag;
        tag = ElementPlace(tag, 1);
    }
    if (walk.At(tag).kind != Kind::kArray) return AnswerScan::kNoReplyTag;
    const Seen& number = walk.At(ElementPlace(tag, 1));
    if (number.kind != Kind::kInteger) return AnswerScan::kNoReplyTag;
    *sequence = number.integer;
    return AnswerScan::kAnswer;
}

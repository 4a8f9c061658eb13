/*
 * Builds requests and takes responses apart as nested CTqData arrays. MakeRequest stores the
 * sequence in the reply tag, and UnpackResponse digs that number out of the answer again, so a
 * caller can match the two. The reading side tests the kind at each level before it converts, and
 * a wrong shape gives false.
 */
#include "client_messages.h"

#include <memory>

namespace {

constexpr long long kImmediateMin = -536870912;
constexpr long long kImmediateMax = 536870911;

// True when value is an array whose element index is the integer expected.
// Kinds are tested on a copy: the conversions end the process on a wrong kind.
bool ElementIsInt(CTqData& value, int index, int expected) {
    if (!value.IsArray()) return false;
    std::unique_ptr<CTqData> element(value.GetElement(index));
    return element->IsInt() && element->GetInt() == expected;
}

}  // namespace

bool IsValidClientNumber(long long number) {
    return number != 0 && number >= kImmediateMin && number <= kImmediateMax;
}

void MakeRequest(int sequence, int commandCode, CTqData& header, CTqData& data, CTqData* request) {
    CTqData replyTag;
    replyTag.MakeArray(2);
    replyTag.AddDataToArray(0, 0);
    replyTag.AddDataToArray(1, sequence);

    CTqData command;
    command.MakeArray(3);
    command.AddDataToArray(0, commandCode);
    command.AddDataToArray(1, &header);
    command.AddDataToArray(2, &data);

    request->MakeArray(3);
    request->AddDataToArray(0, 0);
    request->AddDataToArray(1, &replyTag);
    request->AddDataToArray(2, &command);
}

bool ReplyTagSequence(CTqData& replyTag, int* sequence) {
    if (!replyTag.IsArray()) return false;
    std::unique_ptr<CTqData> number(replyTag.GetElement(1));
    if (!number->IsInt()) return false;
    *sequence = number->GetInt();
    return true;
}

bool UnpackResponse(CTqData& received, int* sequence, CTqData* result) {
    // A plain copy of the request, [0, tag, command], already fails here, because its element 0 is
    // 0 and not 87.
    if (!ElementIsInt(received, 0, kResponseCode)) return false;
    std::unique_ptr<CTqData> response(received.GetElement(1));
    if (!ElementIsInt(*response, 0, kResponseCode)) return false;
    std::unique_ptr<CTqData> replyTag(response->GetElement(1));
    // This call sets *sequence only when it succeeds, and no check follows it, so a false result
    // leaves both outputs untouched.
    if (!ReplyTagSequence(*replyTag, sequence)) return false;
    std::unique_ptr<CTqData> answer(response->GetElement(2));
    *result = *answer;
    return true;
}

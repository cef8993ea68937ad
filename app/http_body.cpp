/*
 * Collects the pieces libcurl delivers into one buffer; a piece that would pass the limit is
 * refused whole, which ends the transfer.
 */
#include "app/http_body.h"

#include <new>

void HTTP_BODY::Reset()
{
    std::string().swap(Data);
    bOverLimit = false;
}

size_t HttpBodyWriteCallback(char* data, size_t size, size_t count, void* pBody)
{
    auto* body = static_cast<HTTP_BODY*>(pBody);
    // Dividing keeps the check free of overflow in size * count.
    if (count != 0 && size > body->Limit / count) {
        body->bOverLimit = true;
        return 0;
    }
    const size_t bytes = size * count;
    if (body->Data.size() > body->Limit || bytes > body->Limit - body->Data.size()) {
        body->bOverLimit = true;
        return 0;
    }
    try {
        body->Data.append(data, bytes);
    } catch (const std::bad_alloc&) {
        body->Reset();
        body->bOverLimit = true;
        return 0;
    }
    return bytes;
}

/*
 * Reads, seeks and reports positions in a caller's byte buffer, and hands out those callbacks by
 * name. They share only the position in the MemoryStream behind the handle. The lookup logs the
 * names asked for, in a buffer that is emptied on reading.
 */
#include "memory_zerl.h"

#include <string.h>

static int32_t stream_read(void* handle, void* buffer, int32_t size, int32_t count)
{
    MemoryStream* s = handle;
    if (size <= 0 || count <= 0 || s->position < 0 || s->position >= s->size)
        return 0;
    /* Only whole items count: with 10 bytes left and size 4, two items are copied and position
       moves by 8. */
    int32_t items = (s->size - s->position) / size;
    if (items > count)
        items = count;
    memcpy(buffer, s->bytes + s->position, (size_t)items * (size_t)size);
    s->position += items * size;
    return items;
}

static int32_t stream_seek(void* handle, int32_t offset, int32_t origin)
{
    MemoryStream* s = handle;
    int64_t base = origin == STREAM_FROM_CURRENT ? s->position
        : origin == STREAM_FROM_END              ? s->size
                                                 : 0;
    /* Summed in 64 bits so that it cannot wrap; a target past the end is allowed, and a read there
       returns 0. */
    if (base + offset < 0 || base + offset > INT32_MAX)
        return -1;
    s->position = (int32_t)(base + offset);
    return 0;
}

static int32_t stream_tell(void* handle)
{
    return ((MemoryStream*)handle)->position;
}

static char asked[256];

void* zerl_address_get(const char* name)
{
    size_t used = strlen(asked), length = name ? strlen(name) : 0;
    /* Leaves room for a comma and the terminator; a name that does not fit is missing from the log
       but still answered. */
    if (used + length + 2 < sizeof asked) {
        if (used)
            asked[used++] = ',';
        memcpy(asked + used, name ? name : "", length + 1);
    }
    if (name == NULL)
        return NULL;
    if (strcmp(name, "stream_read") == 0)
        return (void*)stream_read;
    if (strcmp(name, "stream_seek") == 0)
        return (void*)stream_seek;
    if (strcmp(name, "stream_tell") == 0)
        return (void*)stream_tell;
    return NULL;
}

const char* memory_zerl_asked(void)
{
    static char answer[sizeof asked];
    memcpy(answer, asked, sizeof asked);
    asked[0] = '\0';
    return answer;
}

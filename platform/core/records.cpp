/*
 * One Records object, made on first use, serves every recording call.
 */
#include "core/recording.h"

namespace orvex::core {

Records& records()
{
    static Records* r = new Records;
    return *r;
}

} // namespace orvex::core

#include "platform/LocalNotice.h"

namespace kv {

LocalNoticeCenter& LocalNoticeCenter::shared()
{
    static LocalNoticeCenter center;
    return center;
}

} // namespace kv

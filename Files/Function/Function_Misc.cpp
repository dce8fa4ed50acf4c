#include "Files/Function/Function_Misc.h"

bool Date_LocalTime = true;

std::tm Date_GetCurrentTime() {
    std::time_t now = std::time(nullptr);
    std::tm fields{};
    if (Date_LocalTime) localtime_r(&now, &fields);
    else gmtime_r(&now, &fields);
    return fields;
}

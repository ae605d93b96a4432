// Whether the desktop window has a display to open on.
#include "app/DisplayCheck.h"

namespace velotone {

bool DisplayNamed(const std::function<const char*(const char*)>& GetEnv)
{
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        const char* value = GetEnv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace velotone

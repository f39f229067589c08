#include "base/win/handles.h"

// After windows.h, which it needs for its types.
#include <objbase.h>

namespace mv::base::win {

ScopedComInit::ScopedComInit(DWORD model) : hr_(CoInitializeEx(nullptr, model)) {}

ScopedComInit::~ScopedComInit() {
    if (SUCCEEDED(hr_))
        CoUninitialize();
}

}  // namespace mv::base::win

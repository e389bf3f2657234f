/*
 * Gives no owner window: the answer is nullptr for every form.
 */
#include "updater/WindowHandle.h"

void* FormWindowHandle(const vcl::TForm&) {
    return nullptr;
}

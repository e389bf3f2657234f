// Convert: shows the numeric code of a colour picked in the colour dialog.
#include "convert/mainFrm.h"
#include "rtl/Process.h"

int main() {
    // DLLs loaded by name come from the system's folder only.
    rtl::RestrictDllSearch();
    vcl::Application().Initialize();
    vcl::Application().SetTitle("Convert");
    mainForm = vcl::Application().CreateForm<TmainForm>();
    vcl::Application().Run();
    return 0;
}

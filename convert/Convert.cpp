// Convert: shows the numeric code of a colour picked in the colour dialog.
#include "convert/mainFrm.h"

int main() {
    vcl::Application().Initialize();
    vcl::Application().SetTitle("Convert");
    mainForm = vcl::Application().CreateForm<TmainForm>();
    vcl::Application().Run();
    return 0;
}

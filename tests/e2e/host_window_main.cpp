// A window of the forms run time on the real host, for the end-to-end tests: a borderless,
// centred window without a task bar entry, with an icon, showing a known pattern with a
// clickable image over it. Each click on the image prints "click"; a close request prints
// "unload" and ends the program with status 0.
#include <iostream>
#include <memory>

#include "forms/application.h"
#include "forms/controls.h"
#include "forms/errors.h"
#include "host/sdl/sdl_host.h"
#include "tests/e2e/host_window_pattern.h"

namespace {

forms::Picture picture(host::Bitmap bitmap) {
  return std::make_shared<const host::Bitmap>(std::move(bitmap));
}

class ProbeForm : public forms::Form {
 public:
  ProbeForm()
      : forms::Form("Probe", e2e::kProbeWidth, e2e::kProbeHeight),
        backdrop(*this, "Backdrop"),
        target(*this, "Target") {
    BorderStyle = 0;
    ShowInTaskbar = forms::False;
    Icon = picture(e2e::probePattern(32, 32));

    backdrop.AutoSize = forms::True;
    backdrop.Move(0, 0);
    backdrop.Picture = picture(e2e::probePattern());

    target.Move(e2e::kProbeButtonLeft, e2e::kProbeButtonTop);
    target.Picture = picture(e2e::probeButtonPattern());

    Load = [this] {
      Show();
      std::cout << "shown" << std::endl;
    };
    target.Click = [] { std::cout << "click" << std::endl; };
    Unload = [](forms::Integer&) {
      std::cout << "unload" << std::endl;
      forms::End();
    };
  }

  forms::PictureBox backdrop;
  forms::Image target;
};

}  // namespace

int main() {
  auto host = host::sdl::createHost();
  forms::Application application(*host);
  ProbeForm form;
  return application.run(form);
}

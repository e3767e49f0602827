#include "app/Module1.h"

namespace tessmoor {

void Module1::Main() {
    fMainForm = std::make_unique<frmMain>();
    fMainForm->show();
}

}  // namespace tessmoor

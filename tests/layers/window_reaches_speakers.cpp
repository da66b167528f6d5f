// Must not compile: the window does not depend on the speaker-separation client.
#include "speakers/DiarizationLocator.h"
#include "ui/MainWindow.h"

int main() {
    return 0;
}

// teral-driver-gui: the driver with its window (see driver_gui_app.h).
#include <exception>
#include <iostream>

#include "driver/gui/driver_gui_app.h"

int main(int argc, char** argv) {
    try {
        return driver_gui::runDriverGui(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "teral-driver-gui: " << e.what() << "\n";
        return 1;
    }
}

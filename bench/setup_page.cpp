// Prints the launcher's setup page for an address, so the soak's floor can
// show the same page (same markup, styles and fonts) on its trips to a form.
#include <iostream>

#include "pages/pages.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ossaria_setup_page ADDRESS\n";
    return 2;
  }
  std::cout << ossaria::render_setup_page(argv[1]);
  return 0;
}

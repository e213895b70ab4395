// The example's kiv with one fault: `kiv live list` exits 3; everything else is kiv's own.
#undef main

#include <string_view>

int kiv_main(int argc, char* argv[]);

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string_view(argv[1]) == "live" && std::string_view(argv[2]) == "list") {
    return 3;
  }
  return kiv_main(argc, argv);
}

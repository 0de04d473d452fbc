// The shared entry point of the real-application test programs.
#include "app_environment.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new velmora::apptest::AppEnvironment);
  return RUN_ALL_TESTS();
}

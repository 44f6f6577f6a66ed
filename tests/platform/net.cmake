pelio_add_test(platform_net_tests LABEL platform
  SOURCES NetTest.cpp
  LIBS pelio_platform_net pelio_test_smtp)

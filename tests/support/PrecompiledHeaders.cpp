// The object the precompiled headers of the tests are made with (see CMakeLists.txt).

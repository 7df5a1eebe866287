include_guard(GLOBAL)

# Registers the tests of one gtest binary with CTest, each named after its
# binary ("unit_records.FixStateTest.X"), so that two binaries may hold
# suites of one name, and with the name a parameterised case was given
# rather than its parameter's bytes, which change from build to build.
function(qrb_discover_tests target)
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# The DSP code's results are part of its contract to the bit, on every processor: no compiler
# may fuse a multiply and an add into one rounding. GCC contracts across statements by default
# in C++ (-ffp-contract=fast), which aarch64 and any x86 build with FMA enabled act on; clang's
# default contracts within an expression. MSVC's precise model contracts nothing.
if (MSVC)
    add_compile_options (/fp:precise)
else ()
    add_compile_options (-ffp-contract=off)
endif ()

# The driver library reaches the hardware through the seam in gop_vhw: name it again after the
# driver on the link line, so that a test that calls only driver code still links.
target_link_libraries(test_gop PRIVATE gop_vhw)

// SPDX-License-Identifier: MIT
// Compiled by the layer tests of cmake/layers.cmake after the one header
// they try; it needs nothing itself.

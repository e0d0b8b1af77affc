// A synthetic picture that shows what a resampling kernel does: a zone plate
// (every frequency up to and past Nyquist), sharp coloured edges, fine lines
// of several spacings and one-pixel diagonals.
#ifndef WFHOST_TEST_PICTURE_H
#define WFHOST_TEST_PICTURE_H

#include "image.h"

namespace wfhost {

// 8-bit RGB, `size` x `size` pixels (at least 16).
Image MakeTestPicture(int size);

} // namespace wfhost

#endif

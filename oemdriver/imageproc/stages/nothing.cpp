// The entry point of stages that have nothing to do at some moment.
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

void StageNothing(ImageProcessStage&) {}

}  // namespace oemdriver::imageproc

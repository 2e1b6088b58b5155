// Entry points of every image stage, as the stage table lists them.
#pragma once

#include "oemdriver/imageproc/image_process_stage.h"

namespace oemdriver::imageproc {

// An entry point with nothing to do.
void StageNothing(ImageProcessStage& stage);

// Pixel-format conversions.
void WidenProcess(ImageProcessStage& stage);      // 4 and 12
void NoProcessingProcess(ImageProcessStage& stage);
void ColorToGrayInit(ImageProcessStage& stage);  // 5 and 6
void ColorToGray16Process(ImageProcessStage& stage);
void ColorToGray8Process(ImageProcessStage& stage);
void LineartInit(ImageProcessStage& stage);
void LineartBeginPage(ImageProcessStage& stage);
void LineartProcess(ImageProcessStage& stage);
void HalftoneInit(ImageProcessStage& stage);
void HalftoneBeginPage(ImageProcessStage& stage);
void HalftoneProcess(ImageProcessStage& stage);
void ErrorDiffusionInit(ImageProcessStage& stage);
void ErrorDiffusionBeginPage(ImageProcessStage& stage);
void ErrorDiffusionProcess(ImageProcessStage& stage);
void ErrorDiffusionExit(ImageProcessStage& stage);

// Sensor packing, YCC and gamma.
void Q7YccToColorInit(ImageProcessStage& stage);
// Needs the coefficients from Q7YccToColorInit. Each packet is decoded by itself, and bytes after
// the last whole line pair are not converted.
void Q7YccToColorProcess(ImageProcessStage& stage);
void ColorToQ7YccProcess(ImageProcessStage& stage);
void ColorPackProcess(ImageProcessStage& stage);    // 18
void ColorUnpackProcess(ImageProcessStage& stage);  // 26
// Has no Init: channel count and tables come from the parameter block each time. Channels are
// counted from the packet's first byte, so a packet has to start on a pixel boundary.
void SoftwareGammaProcess(ImageProcessStage& stage);
void TansyYccToColorInit(ImageProcessStage& stage);
void TansyYccToColorProcess(ImageProcessStage& stage);
void TansyYccToGrayProcess(ImageProcessStage& stage);
void TansyCisPackInit(ImageProcessStage& stage);
void TansyCisPackProcess(ImageProcessStage& stage);
void QxCisPackInit(ImageProcessStage& stage);
// Fails with a bad parameter when the section size or bytes per pixel differ from those
// QxCisPackInit saw.
void QxCisPackProcess(ImageProcessStage& stage);

// Geometry.
void BilinearScaleInit(ImageProcessStage& stage);
void BilinearScaleBeginPage(ImageProcessStage& stage);
void BilinearScaleProcess(ImageProcessStage& stage);
void BilinearScaleExit(ImageProcessStage& stage);
void NearestScaleInit(ImageProcessStage& stage);
// Sets the line counts back to zero but leaves the history alone; a page's first packet has no
// earlier lines to reach for.
void NearestScaleBeginPage(ImageProcessStage& stage);
// Packets must come in page order, since the counts and the history carry over from one call to
// the next.
void NearestScaleProcess(ImageProcessStage& stage);
// Frees the state, so Init has to run again before any further BeginPage or Process.
void NearestScaleExit(ImageProcessStage& stage);
void HqScaleUpInit(ImageProcessStage& stage);
void HqScaleUpProcess(ImageProcessStage& stage);
void CutImageInit(ImageProcessStage& stage);
void CutImageBeginPage(ImageProcessStage& stage);
void CutImageProcess(ImageProcessStage& stage);
void CutImageExit(ImageProcessStage& stage);
void LineDifferenceInit(ImageProcessStage& stage);
void LineDifferenceBeginPage(ImageProcessStage& stage);
void LineDifferenceProcess(ImageProcessStage& stage);
void LineDifferenceExit(ImageProcessStage& stage);
void HorizontalMirrorProcess(ImageProcessStage& stage);
void VerticalMirrorInit(ImageProcessStage& stage);
// Keeps no state, so it needs no Init and packets do not depend on each other.
void PaddingProcess(ImageProcessStage& stage);

}  // namespace oemdriver::imageproc

// Fixtures of the page-storage tests: a document whose stored pages and
// components are reachable, seeded pages of each kind, and spies put in
// place of the TIFF format module, the binarization parameters and the
// binarizers (each hands on to the class it replaces and records what it
// was asked).
#pragma once

#include "tests/document/DocumentFixture.h"

#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/Image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace StorageFixtures {

using Twk::CPtr;
using Image::IImage;

class CStorageDocument : public DocumentFixtures::CTestDocument {
public:
	CPtr<IImage>& GrayComponent() { return grayComponent; }
	CPtr<IImage>& ColorComponent() { return colorComponent; }
	CPtr<IImage>& CbComponent() { return cbComponent; }
	CPtr<IImage>& CrComponent() { return crComponent; }
	CPtr<IImage>& PreviewMapping() { return previewMapping; }
	Twk::CUnicodeString Path( const Twk::CUnicodeString& name ) const { return EntryPath( name ); }
};

// What the spies saw, in order: "tiff.<setter> <value>", "params.<setter>
// <value>", "transformer <name>".
std::vector<std::string>& Log();
// Whether the spy TIFF module reports itself available; the format list is
// rebuilt on a change.
void SetTiffModuleAvailable( bool available );
// Installs the spies once per process.
void InstallSpies();

// Seeded pages: gray and RGB of random pixels, black-white of random runs.
CPtr<IImage> RandomGrayPage( int width, int height, unsigned seed, int resolution = 300 );
CPtr<IImage> RandomRgbPage( int width, int height, unsigned seed, int resolution = 300 );
CPtr<IImage> RandomBlackWhitePage( int width, int height, unsigned seed, int resolution = 300 );
// The A4 text page in ink, as gray, as a coloured page (blue ink on cream
// paper with a red heading band) and binarized.
CPtr<IImage> TextGrayPage();
CPtr<IImage> TextColorPage();
CPtr<IImage> TextBlackWhitePage();
CPtr<IImage> UniformRgbPage( int width, int height, Image::CRGBColor color, int resolution = 300 );

// Row by row equality of two images of one kind (pixels, runs), and size.
::testing::AssertionResult SamePixels( IImage* expected, IImage* actual );

} // namespace StorageFixtures

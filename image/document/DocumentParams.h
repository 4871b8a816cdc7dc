// The two small records of an image document beside its images: the document
// parameters ("parameters.vxdat": how the document was made and stored, page
// size and resolution, skew, the auxiliary-object files) and the coordinate
// converters ("converters.vxdat": caller's coordinates -> source image ->
// page -> preview). Both are made with new, never by registered name, and
// stored only through their own Serialize.
#pragma once

#include "image/metadata/BinaryAttributes.h"

#include "framework/Geometry.h"
#include "framework/String.h"

#include <map>

namespace Image {

class ISkewAngles;
class ICoordinatesConverter;

// Attribute bits of the document parameters.
enum TDocumentParamsBits : uint32_t {
	DPB_Photo = 1u << 0,
	DPB_HasPreview = 1u << 1,
	DPB_CompressedComponents = 1u << 2,   // gray and colour components as TIFF files, not mappable BMP files
	DPB_TiffBlackWhitePage = 1u << 3,     // the black-white entry as a TIFF file, not the run-length record
	DPB_HalvedChroma = 1u << 4,
	DPB_OddChromaColumn = 1u << 5,
	DPB_OddChromaRow = 1u << 6,
	DPB_ResolutionChanged = 1u << 7,
	DPB_PdfWithTextLayer = 1u << 8,
	DPB_StretchedTwice = 1u << 9,
	DPB_FastBinarizer = 1u << 10,
	DPB_LargePage = 1u << 11,
	DPB_Preprocessed = 1u << 12,
	DPB_NoTextLayerBinarization = 1u << 13,
	DPB_IdentityDocument = 1u << 14,
	DPB_WholeColorComponent = 1u << 15,
	DPB_RawPage = 1u << 16,
};

// Auxiliary-object name to the name of its file in the folder, in name order
// (one map always writes the same bytes).
using CAuxiliaryFileMap = std::map<Twk::CUnicodeString, Twk::CUnicodeString>;

// Whether a file name may stand for an auxiliary file: one path component
// ending in ".aux" (letters in any case), without '/', '\', NUL or "..", of
// at most 255 UTF-8 bytes. Names read from a folder must pass, and every name
// the document gives a file passes.
bool IsUsableAuxiliaryFileName( const Twk::CUnicodeString& fileName );

class CDocumentParams : public CBinaryAttributesImpl<IBinaryAttributes> {
public:
	static constexpr int CurrentVersion = 4;

	// Empty page, working resolution and threshold -1, an empty skew record,
	// no auxiliary files, this library as the creating software.
	CDocumentParams();

	Twk::CSize PageSize;
	// Dots per inch of the page images on both axes.
	int PageResolution = 0;
	// The resolution at which the page was processed; kept for readers.
	int WorkingResolution = -1;
	// -1: none; 0 to 255: the black-white page is the gray page at this threshold.
	int BinarizationThreshold = -1;
	// Never null.
	Twk::CPtr<ISkewAngles> SkewAngles;
	CAuxiliaryFileMap AuxiliaryFiles;
	Twk::CUnicodeString CreatingSoftware;

	bool Has( uint32_t bits ) const { return ( attributes & bits ) != 0; }

	// Record of version 4; versions 0 to 3 load too. A record that does not
	// load leaves the object as it was.
	void Serialize( Twk::CArchive& archive ) override;

	// A deep copy (through the record).
	Twk::CPtr<CDocumentParams> Clone() const;
	// Takes into this record (the one stored now) what own changed against
	// baseline (the one own started from): each field own changed, and each
	// auxiliary record own added, replaced or removed; the rest stays.
	void TakeChanges( const CDocumentParams& baseline, const CDocumentParams& own );

private:
	void Store( Twk::CArchive& archive ) const;
	void Load( Twk::CArchive& archive );
};

// The converters between the document's four levels: 0 the caller's
// coordinates, 1 the source image, 2 the page images, 3 the preview.
class CDocumentCoordinateConverters : public CBinaryAttributesImpl<IBinaryAttributes> {
public:
	static constexpr int CurrentVersion = 0;

	// Level 0 to 1; the identity of the source size when the caller gave none.
	Twk::CPtr<ICoordinatesConverter> SourceConverter;
	// Level 1 to 2, a chain built step by step at creation.
	Twk::CPtr<ICoordinatesConverter> PageChain;
	// Level 2 to 3; present exactly when the document has a preview.
	Twk::CPtr<ICoordinatesConverter> PreviewConverter;

	// Record of version 0: the attribute word (bit 0: a preview converter
	// follows), then the converters by class name. A record that does not
	// load leaves the object as it was.
	void Serialize( Twk::CArchive& archive ) override;
};

} // namespace Image

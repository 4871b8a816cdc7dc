// What the creation of an image document relies on beside the document
// itself: the analysers that sibling modules register by name (content and
// source classifiers, the identity-document preprocessor), the skew-search
// flags taken from the settings, the converter helpers, the physical-memory
// status that decides flushing, and a per-thread clock of the creation's
// steps for benchmarks.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <functional>

namespace Image {

class IImage;
class ICoordinatesConverter;
class ICompoundCoordinatesConverter;

// "Image.Analysis.ImageContentClassifier": what an image shows.
class IImageContentClassifier : public virtual Twk::IObject {
public:
	// One of the classes below, or another value for an ordinary page; the
	// detail is the classifier's own.
	virtual int32_t ClassifyContent( IImage* image, int32_t& detail ) = 0;
};
constexpr int32_t ICC_IdentityDocument = 5;
constexpr int32_t ICC_RawPage = 6;

// What the source classifier tells of an image's source.
struct CImageSourceClass {
	// 0: a camera photo; anything else another source.
	int32_t SourceKind = 1;
	int32_t Detail = 0;
};
constexpr int32_t ISK_Camera = 0;

// "Image.Analysis.ImageSourceClassifier".
class IImageSourceClassifier : public virtual Twk::IObject {
public:
	virtual CImageSourceClass ClassifySource( IImage* image, int32_t options ) = 0;
};

// The analysis of an identity document, made by the preprocessor's Analyse
// and handed back to its Process unchanged.
struct CIdentityDocumentAnalysis {
	// Two estimates of the resolution, dots per inch.
	double FirstResolution = 0;
	double SecondResolution = 0;
	// The card stands upright in the image (its long side vertical).
	bool Portrait = false;
	bool Photo = false;
};

// "Image.Analysis.IdentityDocumentPreprocessor".
class IIdentityDocumentPreprocessor : public virtual Twk::IObject {
public:
	virtual void Analyse( IImage* image, bool photo, CIdentityDocumentAnalysis& analysis ) = 0;
	// The page made of an image as the analysis says; with a chain given, the
	// steps' converters are appended to it.
	virtual Twk::CPtr<IImage> Process( IImage* image, const CIdentityDocumentAnalysis& analysis, ICompoundCoordinatesConverter* chain ) = 0;
};

// The content outcomes of the creation.
enum TContentOutcome : int32_t { CO_OrdinaryPage = 0, CO_IdentityDocument = 1, CO_RawPage = 2 };

// The skew-search flags of the six settings "HorizontalBlackSquares" (1),
// "VerticalBlackSquares" (2), "HorizontalLines" (4), "VerticalLines" (8),
// "HorizontalText" (16) and "VerticalText" (32).
int GetDeskewFlagsFromSettings();

// The creator's empty chain for a source size, and its inverse of a converter.
void CreateCompoundCoordinatesConverter( Twk::CPtr<ICompoundCoordinatesConverter>& converter, const Twk::CSize& size );
void CreateInverseCoordinatesConverter( Twk::CPtr<ICoordinatesConverter>& converter, const ICoordinatesConverter* source );

// Physical memory in bytes.
struct CPhysicalMemoryStatus {
	uint64_t Total = 0;
	uint64_t Available = 0;
};
// MemTotal and MemAvailable of /proc/meminfo; zeros when unreadable.
CPhysicalMemoryStatus ReadPhysicalMemoryStatus();
// Replaces the source of the status (empty: /proc/meminfo again).
void SetPhysicalMemoryStatusSource( std::function<CPhysicalMemoryStatus()> source );
// Whether entries are flushed: available memory below the larger of one
// eighth of the total and 64 MiB.
bool ShouldFlushEntries( const CPhysicalMemoryStatus& status );

// A clock told the end of every creation step on its thread.
class ICreationStepClock {
public:
	virtual ~ICreationStepClock() = default;
	virtual void StepDone( const char* step ) = 0;
};
// The calling thread's clock (null: none, the steps cost nothing).
void SetCreationStepClock( ICreationStepClock* clock );
void MarkCreationStep( const char* step );

} // namespace Image

// "Image.CreateDocumentMode": the settings a host hands to the facade when it
// makes an image document from an image: how the page is prepared (fixed
// rotation, mirroring, inversion, skew search, resolution, garbage regions,
// a preprocessing algorithm), how the entries are stored, and how the
// folder behaves. The creation only reads it; it works on a reduced copy
// (CreateReducedDocumentMode) where it drops settings.
#pragma once

#include "image/metadata/BinaryAttributes.h"
#include "image/module/BlankImageColor.h"

#include "framework/Geometry.h"
#include "framework/Rational.h"

#include <cstdint>

namespace Image {

class IAlgorithm;
class IRegionsWithGarbage;
class ISkewAngles;
class CRegionsWithGarbage;

// Bits of the attribute word that the library reads.
enum TCreateDocumentModeBits : uint32_t {
	CDMB_TemporaryFolder = 1u << 0,
	CDMB_Invert = 1u << 8,
	CDMB_Mirror = 1u << 9,
	// Rotations give the fill value to pixels whose neighbourhood holds it.
	CDMB_RotationFillNeighbours = 1u << 10,
	// The rotation fill colour comes from the image, not the fill-colour setting.
	CDMB_FillColorFromImage = 1u << 11,
	CDMB_SkewOnBinarizedPage = 1u << 12,
	CDMB_RgbAsGrayComponents = 1u << 15,
	CDMB_BlackWhiteOnly = 1u << 16,
	CDMB_UseModeResolution = 1u << 17,
	CDMB_MakePreview = 1u << 18,
	CDMB_WholeCompressedColor = 1u << 19,
	CDMB_ResolutionFromPaperSize = 1u << 20,
	CDMB_FlushWhenMemoryShort = 1u << 21,
	CDMB_DoubleLowResolutions = 1u << 22,
	CDMB_NoTextLayer = 1u << 23,
	CDMB_PhotoForced = 1u << 24,
	CDMB_NotPhotoForced = 1u << 25,
	CDMB_HalvedChroma = 1u << 26,
	CDMB_CompressedComponents = 1u << 27,
	CDMB_CompressedTextLayerComponents = 1u << 28,
	CDMB_BlackWhitePageAsFile = 1u << 29,
	CDMB_FastBinarizer = 1u << 30,
	CDMB_NoTextLayerBinarization = 1u << 31,
};

class ICreateDocumentMode : public IBinaryAttributes {
public:
	// Degrees; when not 0 the page is turned by it before the skew search.
	virtual Twk::rational GetRotationAngle() const = 0;
	virtual void SetRotationAngle( const Twk::rational& angle ) = 0;
	// The evidence bits (0 to 6) handed to the skew finder as they are.
	virtual int GetSkewSearchFlags() const = 0;
	// Keeps the value AND 0x7F.
	virtual void SetSkewSearchFlags( int flags ) = 0;
	virtual int GetHorizontalResolution() const = 0;
	virtual int GetVerticalResolution() const = 0;
	// Both at least 1 (internal error otherwise).
	virtual void SetResolution( int horizontal, int vertical ) = 0;
	// Millimetres; width and height at least 1 (internal error, size kept).
	virtual void SetPaperSize( const Twk::CSize& size ) = 0;
	// 0 A3, 1 A4, 2 A5, 3 legal, 4 letter, 5 executive; another value is an
	// internal error that keeps the size.
	virtual void SetPaperFormat( int format ) = 0;
	virtual Twk::CSize GetPaperSize() const = 0;
	// Pixels.
	virtual Twk::CSize GetPreviewSize() const = 0;
	// Width and height at least 1 (internal error otherwise).
	virtual void SetPreviewSize( const Twk::CSize& size ) = 0;
	virtual CBlankImageColor GetFillColor() const = 0;
	virtual void SetFillColor( const CBlankImageColor& color ) = 0;
	// -1 none, else 0 to 255; stored unchecked.
	virtual int GetBinarizationThreshold() const = 0;
	virtual void SetBinarizationThreshold( int threshold ) = 0;
	// The mode's own list, never null, not counted; callers change it in place.
	virtual IRegionsWithGarbage* GetRegionsWithGarbage() const = 0;
	virtual Twk::CPtr<IAlgorithm> GetPreprocessingAlgorithm() const = 0;
	// Null removes it.
	virtual void SetPreprocessingAlgorithm( IAlgorithm* algorithm ) = 0;
	// Angles that replace the skew search; null searches.
	virtual Twk::CPtr<ISkewAngles> GetSkewAngles() const = 0;
	virtual void SetSkewAngles( ISkewAngles* angles ) = 0;
	// 0 never examine, 1 ask the content classifier, 2 always an identity
	// document; stored unchecked.
	virtual int GetIdentityDocumentSetting() const = 0;
	virtual void SetIdentityDocumentSetting( int setting ) = 0;
	// Clears bits 8, 9, 17, 20 and 22, the rotation angle, the skew-search
	// flags, the garbage regions and the identity-document setting.
	virtual void Reset() = 0;
	// A deep copy through the record.
	virtual Twk::CPtr<ICreateDocumentMode> Clone() const = 0;
};

class CCreateDocumentMode : public CBinaryAttributesImpl<ICreateDocumentMode> {
public:
	static constexpr int CurrentVersion = 12;
	static constexpr uint32_t DefaultAttributes = 0x34200800;
	static constexpr int DefaultSkewSearchFlags = 0x30;

	CCreateDocumentMode();
	~CCreateDocumentMode() override;
	CCreateDocumentMode( const CCreateDocumentMode& ) = delete;
	CCreateDocumentMode& operator=( const CCreateDocumentMode& ) = delete;

	Twk::rational GetRotationAngle() const override { return rotationAngle; }
	void SetRotationAngle( const Twk::rational& angle ) override { rotationAngle = angle; }
	int GetSkewSearchFlags() const override { return skewSearchFlags; }
	void SetSkewSearchFlags( int flags ) override;
	int GetHorizontalResolution() const override { return horizontalResolution; }
	int GetVerticalResolution() const override { return verticalResolution; }
	void SetResolution( int horizontal, int vertical ) override;
	void SetPaperSize( const Twk::CSize& size ) override;
	void SetPaperFormat( int format ) override;
	Twk::CSize GetPaperSize() const override { return paperSize; }
	Twk::CSize GetPreviewSize() const override { return previewSize; }
	void SetPreviewSize( const Twk::CSize& size ) override;
	CBlankImageColor GetFillColor() const override { return fillColor; }
	void SetFillColor( const CBlankImageColor& color ) override { fillColor = color; }
	int GetBinarizationThreshold() const override { return binarizationThreshold; }
	void SetBinarizationThreshold( int threshold ) override { binarizationThreshold = threshold; }
	IRegionsWithGarbage* GetRegionsWithGarbage() const override;
	Twk::CPtr<IAlgorithm> GetPreprocessingAlgorithm() const override;
	void SetPreprocessingAlgorithm( IAlgorithm* algorithm ) override;
	Twk::CPtr<ISkewAngles> GetSkewAngles() const override;
	void SetSkewAngles( ISkewAngles* angles ) override;
	int GetIdentityDocumentSetting() const override { return identityDocumentSetting; }
	void SetIdentityDocumentSetting( int setting ) override { identityDocumentSetting = setting; }
	void Reset() override;
	Twk::CPtr<ICreateDocumentMode> Clone() const override;

	// Record of version 12; versions 0 to 5 and 8 to 11 load too, 6 and 7 are
	// ERR_BAD_ARCHIVE_VERSION. Sizes or resolutions below 1, or objects of
	// the wrong kind, are ERR_BAD_ARCHIVE. A record that does not load leaves
	// the mode as it was; a loaded one goes into the garbage list already
	// handed out.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::rational rotationAngle;
	int skewSearchFlags = DefaultSkewSearchFlags;
	int horizontalResolution = 300;
	int verticalResolution = 300;
	Twk::CSize paperSize;
	Twk::CSize previewSize;
	CBlankImageColor fillColor = WhiteBlankImageColor;
	int binarizationThreshold = -1;
	Twk::CPtr<IAlgorithm> preprocessingAlgorithm;
	Twk::CPtr<ISkewAngles> skewAngles;
	Twk::CPtr<CRegionsWithGarbage> regionsWithGarbage;
	int identityDocumentSetting = 0;

	void Store( Twk::CArchive& archive ) const;
	void Load( Twk::CArchive& archive );
};

// The copy the creation uses for a raw page: a clone without bits 8, 15, 16,
// 17, 20, 22 and 26, without rotation, skew-search flags, garbage regions and
// preprocessing algorithm; the rest, storage and preview bits included, kept.
void CreateReducedDocumentMode( Twk::CPtr<ICreateDocumentMode>& result, const ICreateDocumentMode* mode );

} // namespace Image

// The root metadata of every image info and image document: a metadata tree
// whose GetEntry also answers abstract keys ("orientation", "exif.focalLength",
// ...) from whichever form a file delivered them in, and the keys derived from
// the whole tree ("isPhoto", "isCertainPhoto", "isCertainScan", "isPDFWithTextLayer").
#pragma once

#include "image/metadata/Metadata.h"

namespace Image {

// One classification of a tree's source.
struct CSourceClassification {
	bool IsPhoto = false;
	bool IsCertainPhoto = false;
	bool IsCertainScan = false;
};

// Registered as "Image.RootMetadata"; stores and loads as a plain node.
class CRootMetadata : public CMetadata {
public:
	CRootMetadata() = default;

	// A key of the table is answered by its lookup chain (a stored entry or a
	// new entry holding a converted or derived value); any other argument is
	// a path of the tree.
	Twk::CPtr<IMetadataEntry> GetEntry( const Twk::CUnicodeString& path ) const override;

	CSourceClassification ClassifySource() const;
	bool IsCertainPhoto( const IMetadata* exif, const IMetadata* gps, const Twk::CUnicodeString& maker,
		const Twk::CUnicodeString& model ) const;
	// Whether all four GPS position tags have entries under "/ifd/gps/".
	bool HasGpsPosition() const;
	// The integer entry "img/sourceFileFormat" when it fits 32 bits, else 0.
	int SourceFileFormat() const;

private:
	Twk::CPtr<IMetadataEntry> FindKey( const Twk::CUnicodeString& key, bool& isKey ) const;
	Twk::CUnicodeString FirstString( const Twk::CUnicodeString& key ) const;
	Twk::CPtr<IMetadataEntry> PdfWithTextLayerEntry() const;
};

} // namespace Image

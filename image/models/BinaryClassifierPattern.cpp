/*
 * Stores a classifier together with its name and attribute as one archive record and reads it
 * back, replacing the held values only after the classifier has proved to be present.
 */
#include "image/models/BinaryClassifierPattern.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace Image {

namespace {

constexpr int CurrentRecordVersion = 0;

} // namespace

Twk::CPtr<IBinaryClassifier> CastToBinaryClassifier( const Twk::CPtr<Twk::IObject>& object )
{
	return Twk::CheckedCast<IBinaryClassifier>( object );
}

void CBinaryClassifierPattern::SetClassifier( IBinaryClassifier* newClassifier )
{
	TWK_ASSERT( newClassifier != nullptr );
	classifier = newClassifier;
}

void CBinaryClassifierPattern::Serialize( Twk::CArchive& archive )
{
	// Checked before the version is written, so a pattern without a classifier leaves no partial
	// record behind.
	TWK_ASSERT( archive.IsLoading() || classifier != nullptr );
	archive.SerializeVersion( CurrentRecordVersion );
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( attribute ) << name;
		archive.WriteObject( classifier.Ptr() );
		return;
	}
	// The pattern changes only when the whole record has been read.
	int32_t loadedAttribute = 0;
	// The reads follow the order of the writes above: attribute, name, then the classifier object.
	Twk::CUnicodeString loadedName;
	archive >> loadedAttribute >> loadedName;
	Twk::CPtr<IBinaryClassifier> loadedClassifier = archive.ReadObjectAs<IBinaryClassifier>();
	// A null object can be read without an error, so it is refused here, before any member is
	// assigned.
	if( loadedClassifier == nullptr ) {
		archive.ThrowBadArchive();
	}
	attribute = loadedAttribute;
	name = loadedName;
	classifier = loadedClassifier;
}

TWK_REGISTER_CLASS( CBinaryClassifierPattern, u"Image.BinaryClassifierPattern" );

} // namespace Image

// Connected components of a gray map (the colority and the grayness maps of
// the colority layers split): a connectivity checker says which pixels belong
// to an area and which neighbours join, a disjoint-set union over the pixels
// gives one record per eight-connected component, in the raster order of
// their first pixels, and for every pixel its record.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class IGrayConnectivityChecker : public virtual Twk::IObject {
public:
	// Whether a pixel of this value belongs to some component.
	virtual bool IsObjectPixel( uint8_t value ) const = 0;
	// Whether two neighbouring object pixels join.
	virtual bool AreConnected( int x, int neighbourX, uint8_t value, uint8_t neighbourValue ) const = 0;
};

// Colority 40 or more; values that differ by at most 100 join.
class CColorityConnectivityChecker : public IGrayConnectivityChecker {
public:
	static constexpr int ObjectLevel = 40;
	bool IsObjectPixel( uint8_t value ) const override { return value >= ObjectLevel; }
	bool AreConnected( int, int, uint8_t value, uint8_t neighbourValue ) const override;
};

// Grayness 100 or more; values that differ by at most 100 join.
class CGraynessConnectivityChecker : public IGrayConnectivityChecker {
public:
	static constexpr int ObjectLevel = 100;
	bool IsObjectPixel( uint8_t value ) const override { return value >= ObjectLevel; }
	bool AreConnected( int, int, uint8_t value, uint8_t neighbourValue ) const override;
};

struct CGrayComponent {
	// Right and bottom exclusive.
	Twk::CRect Rect;
	int32_t PixelCount = 0;
	// The place in the components' order.
	int32_t Index = 0;
};

// The records in the raster order of their first pixels and the pixel map,
// which holds for every pixel its record's label: 0 outside every component,
// Index + 1 inside one. The records live as long as the object.
class CGrayComponents {
public:
	CGrayComponents() = default;
	CGrayComponents( CGrayComponents&& ) noexcept = default;
	CGrayComponents& operator=( CGrayComponents&& ) noexcept = default;
	CGrayComponents( const CGrayComponents& ) = delete;
	CGrayComponents& operator=( const CGrayComponents& ) = delete;

	int Count() const { return static_cast<int>( records.size() ); }
	const CGrayComponent& operator[]( int index ) const { return records[static_cast<size_t>( index )]; }
	const CGrayComponent* begin() const { return records.data(); }
	const CGrayComponent* end() const { return records.data() + records.size(); }
	int Width() const { return width; }
	int Height() const { return height; }

	// Row y of the pixel map as labels.
	const uint32_t* LabelRow( int y ) const { return labels.data() + static_cast<size_t>( y ) * static_cast<size_t>( width ); }
	// The record of a label, null for 0.
	const CGrayComponent* Record( uint32_t label ) const { return label == 0 ? nullptr : &records[label - 1]; }
	// The record of pixel (x, y), or null.
	const CGrayComponent* At( int x, int y ) const { return Record( LabelRow( y )[x] ); }

private:
	friend void FindConnectedComponents( IImage* image, const IGrayConnectivityChecker* checker, CGrayComponents& result );

	Twk::CArray<CGrayComponent> records;
	Twk::CArray<uint32_t> labels;
	int width = 0;
	int height = 0;
};

// The components of the gray image under the checker (the upper-left, upper,
// upper-right and left neighbours are joined). The result is replaced only
// when the whole search succeeds; an empty image is the internal error.
void FindConnectedComponents( IImage* image, const IGrayConnectivityChecker* checker, CGrayComponents& result );

// A set of the components of one result, as a flag per label.
class CGrayComponentSet {
public:
	CGrayComponentSet() = default;
	explicit CGrayComponentSet( const CGrayComponents& components ) : flags( static_cast<size_t>( components.Count() ) + 1, 0 ) {}

	void Add( const CGrayComponent* component ) { flags[Label( component )] = 1; }
	bool Has( const CGrayComponent* component ) const { return component != nullptr && flags[Label( component )] != 0; }
	// Label 0 (no component) is never in the set.
	bool HasLabel( uint32_t label ) const { return flags[label] != 0; }
	const uint8_t* Flags() const { return flags.data(); }
	int Size() const;

private:
	// Index 0 stands for no component and stays 0.
	Twk::CArray<uint8_t> flags;

	static size_t Label( const CGrayComponent* component ) { return static_cast<size_t>( component->Index ) + 1; }
};

} // namespace Image

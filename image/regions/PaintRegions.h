// Serializable lists of regions, each region with the settings of one edit to
// apply to an image later: paint regions (a colour), replace-paint regions (a
// colour and a value for the pixel-replacement transformer) and regions with
// garbage (a speck size and flags). Image modifications, create-document
// modes, the transformations and the facade build and copy them. Every
// region a list stores is its own copy.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IRegion;

// Bit 1 of a garbage item's flags: the facade's preparation stretches the
// item's region over the whole image. Garbage items that differ only in it
// merge, and the merged item has it when either had.
constexpr uint32_t GarbageFlagWholeImage = 2;

// GetRegion hands out the item's own region, not counted: changing it changes
// the stored item.
class IPaintRegion : public virtual Twk::IObject {
public:
	virtual IRegion* GetRegion() const = 0;
	virtual CBlankImageColor GetColor() const = 0;
	virtual void SetColor( const CBlankImageColor& color ) = 0;
};

class IReplacePaintRegion : public virtual Twk::IObject {
public:
	virtual IRegion* GetRegion() const = 0;
	virtual CBlankImageColor GetColor() const = 0;
	virtual void SetColor( const CBlankImageColor& color ) = 0;
	virtual int32_t GetValue() const = 0;
	virtual void SetValue( int32_t value ) = 0;
};

class IRegionWithGarbage : public virtual Twk::IObject {
public:
	virtual IRegion* GetRegion() const = 0;
	virtual int32_t GetGarbageSize() const = 0;
	virtual void SetGarbageSize( int32_t garbageSize ) = 0;
	virtual uint32_t GetFlags() const = 0;
	virtual void SetFlags( uint32_t flags ) = 0;
};

// The lists: items in the order added; GetAt hands out the item, not counted.
// Indices run from 0 to GetCount() - 1 (internal error otherwise). Adding a
// region or an item stores a copy; a region must be a region object of this
// library.
class IPaintRegions : public virtual Twk::IObject {
public:
	virtual int GetCount() const = 0;
	virtual IPaintRegion* GetAt( int index ) const = 0;
	virtual void Add( const IRegion* region, const CBlankImageColor& color ) = 0;
	virtual void Add( const IPaintRegion* item ) = 0;
	virtual void DeleteAt( int index ) = 0;
	virtual void DeleteAll() = 0;
};

class IReplacePaintRegions : public virtual Twk::IObject {
public:
	virtual int GetCount() const = 0;
	virtual IReplacePaintRegion* GetAt( int index ) const = 0;
	virtual void Add( const IRegion* region, const CBlankImageColor& color, int32_t value ) = 0;
	virtual void Add( const IReplacePaintRegion* item ) = 0;
	virtual void DeleteAt( int index ) = 0;
	virtual void DeleteAll() = 0;
};

// Adding merges into the first stored item of the same garbage size whose
// flags equal the new ones but for GarbageFlagWholeImage: its region is united
// with the new one and the count stays.
class IRegionsWithGarbage : public virtual Twk::IObject {
public:
	virtual int GetCount() const = 0;
	virtual IRegionWithGarbage* GetAt( int index ) const = 0;
	// The garbage size is -1 or at least 1.
	virtual void Add( const IRegion* region, int32_t garbageSize, uint32_t flags ) = 0;
	virtual void Add( const IRegionWithGarbage* item ) = 0;
	virtual void DeleteAt( int index ) = 0;
	virtual void DeleteAll() = 0;
};

///////////////////////////////////////////////////////////////////////////////
// Items: an empty region and black, value 0, garbage size -1 and flags 0 by
// default. Their records: version 0, the region record, then the fields.

class CPaintRegion : public IPaintRegion {
public:
	CPaintRegion();
	CPaintRegion( const IRegion* region, const CBlankImageColor& color );
	~CPaintRegion() override;

	IRegion* GetRegion() const override { return region.Ptr(); }
	CBlankImageColor GetColor() const override { return color; }
	void SetColor( const CBlankImageColor& newColor ) override { color = newColor; }
	void Serialize( Twk::CArchive& archive ) override;

	// Bytes of the shortest record, for bounding a count read from an archive.
	static constexpr int MinRecordSize = 9;

private:
	Twk::CPtr<IRegion> region;
	CBlankImageColor color = BlackBlankImageColor;
};

class CReplacePaintRegion : public IReplacePaintRegion {
public:
	CReplacePaintRegion();
	CReplacePaintRegion( const IRegion* region, const CBlankImageColor& color, int32_t value );
	~CReplacePaintRegion() override;

	IRegion* GetRegion() const override { return region.Ptr(); }
	CBlankImageColor GetColor() const override { return color; }
	void SetColor( const CBlankImageColor& newColor ) override { color = newColor; }
	int32_t GetValue() const override { return value; }
	void SetValue( int32_t newValue ) override { value = newValue; }
	void Serialize( Twk::CArchive& archive ) override;

	static constexpr int MinRecordSize = 13;

private:
	Twk::CPtr<IRegion> region;
	CBlankImageColor color = BlackBlankImageColor;
	int32_t value = 0;
};

class CRegionWithGarbage : public IRegionWithGarbage {
public:
	CRegionWithGarbage();
	CRegionWithGarbage( const IRegion* region, int32_t garbageSize, uint32_t flags );
	~CRegionWithGarbage() override;

	IRegion* GetRegion() const override { return region.Ptr(); }
	int32_t GetGarbageSize() const override { return garbageSize; }
	void SetGarbageSize( int32_t size ) override { garbageSize = size; }
	uint32_t GetFlags() const override { return flags; }
	void SetFlags( uint32_t newFlags ) override { flags = newFlags; }
	void Serialize( Twk::CArchive& archive ) override;

	static constexpr int MinRecordSize = 13;

private:
	Twk::CPtr<IRegion> region;
	int32_t garbageSize = -1;
	uint32_t flags = 0;
};

///////////////////////////////////////////////////////////////////////////////
// Lists. The record: version 0, an int32 count, then the items' records.

template<class TInterface, class TItemInterface, class TItem>
class CRegionItemList : public TInterface {
public:
	int GetCount() const override { return static_cast<int>( items.size() ); }
	TItemInterface* GetAt( int index ) const override;
	void DeleteAt( int index ) override;
	void DeleteAll() override { items.clear(); }
	// Loading replaces the items; a list that fails keeps those loaded.
	void Serialize( Twk::CArchive& archive ) override;
	// Moves the other list's items in place of these (an object that must stay the same takes a loaded list).
	void TakeItems( CRegionItemList& other ) { items = std::move( other.items ); other.items.clear(); }

protected:
	Twk::CArray<Twk::CPtr<TItem>> items;

	void CheckIndex( int index ) const;
};

// Made once, in the lists' source.
extern template class CRegionItemList<IPaintRegions, IPaintRegion, CPaintRegion>;
extern template class CRegionItemList<IReplacePaintRegions, IReplacePaintRegion, CReplacePaintRegion>;
extern template class CRegionItemList<IRegionsWithGarbage, IRegionWithGarbage, CRegionWithGarbage>;

class CPaintRegions : public CRegionItemList<IPaintRegions, IPaintRegion, CPaintRegion> {
public:
	CPaintRegions() = default;
	// Copies of the source's items, in order; internal error for null.
	explicit CPaintRegions( const IPaintRegions* source );

	void Add( const IRegion* region, const CBlankImageColor& color ) override;
	void Add( const IPaintRegion* item ) override;
};

class CReplacePaintRegions : public CRegionItemList<IReplacePaintRegions, IReplacePaintRegion, CReplacePaintRegion> {
public:
	CReplacePaintRegions() = default;
	explicit CReplacePaintRegions( const IReplacePaintRegions* source );

	void Add( const IRegion* region, const CBlankImageColor& color, int32_t value ) override;
	void Add( const IReplacePaintRegion* item ) override;
};

class CRegionsWithGarbage : public CRegionItemList<IRegionsWithGarbage, IRegionWithGarbage, CRegionWithGarbage> {
public:
	CRegionsWithGarbage() = default;
	// Copies of the source's items as they are, without merging.
	explicit CRegionsWithGarbage( const IRegionsWithGarbage* source );

	void Add( const IRegion* region, int32_t garbageSize, uint32_t flags ) override;
	void Add( const IRegionWithGarbage* item ) override;

private:
	void AddMerged( const IRegion* region, int32_t garbageSize, uint32_t flags );
};

} // namespace Image

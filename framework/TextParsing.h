// The framework's parsers of numbers in texts (model metaparameters and the
// like): whole texts only, blanks (spaces, tabs) allowed around each number.
#pragma once

#include <string_view>

namespace Twk {

struct CSize;

// A decimal 32-bit integer read whole by std::from_chars; false for anything
// else, the value then unchanged.
bool ParseInteger( std::string_view text, int& value );
// A finite decimal number read whole by std::from_chars ("0.05", "-1e-3"),
// in no locale; false for anything else, the value then unchanged.
bool ParseDouble( std::string_view text, double& value );
// Two such integers separated by a comma ("512,512", " 64 , 32 "): cx, cy.
bool ParseSize( std::string_view text, CSize& size );

} // namespace Twk

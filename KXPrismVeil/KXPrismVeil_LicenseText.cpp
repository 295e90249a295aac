// The notices text the License button hands to the host's information dialog: the licence
// agreement of the effect and the notices of the components it builds on. Kept in several
// literals so that no single literal grows past what every compiler accepts.
#include "KXPrismVeil_About.h"

// Adjacent raw literals are joined with nothing between them, so each part ends in its own line
// break to keep the next heading on a new line. Text begins right after the opening parenthesis,
// since a break there would show as a blank first line. Quotes, parentheses and backslashes need
// no escapes; only a closing parenthesis followed by KXL and a quote ends a literal. Line breaks
// and indentation are part of the text. Sections cite each other by number (7.3, 14.2, B.2 and
// B.4, for example), so renumbering or moving one means updating those references.
const char kKXLicenseText[] =
    R"KXL(========================================================================
                              KX PRISM VEIL
                    Glass panes effect for video layers
                        Licence and Notices
========================================================================

Copyright (c) Quorin. All rights reserved.

This text is the licence agreement for KX Prism Veil (the "Software")
and the notices of the third-party components it contains. Read it
before you use the Software. If you do not accept it, do not install,
copy or use the Software.

)KXL"
    R"KXL(------------------------------------------------------------------------
PART A. END-USER LICENCE AGREEMENT
------------------------------------------------------------------------

In short, and without replacing the sections that follow:
  - You may use the Software on the Seats You licensed, and on render
    nodes that render projects prepared on those Seats.
  - What You make with the Software is Yours.
  - You may not redistribute, resell or reverse engineer it.
  - It comes with a limited warranty and limited liability.
  - Its third-party components keep their own licences (Part B).

1. DEFINITIONS

1.1 "Quorin" means the maker of the Software and its successors.
1.2 "You" means the person or the organisation that installs or uses
    the Software, and, for an organisation, its employees and
    contractors acting on its behalf.
1.3 "Software" means the KX Prism Veil plug-in in object-code form,
    its resources, its documentation and any update Quorin supplies
    under this agreement.
1.4 "Host Application" means the compositing or editing application
    that loads the Software as an effect plug-in.
1.5 "Output" means images, frames and renders You produce with the
    Software.
1.6 "Seat" means one installation of the Software on one computer
    used by one person at a time.

2. GRANT OF LICENCE

2.1 Subject to this agreement and to payment of any applicable fee,
    Quorin grants You a non-exclusive, non-transferable licence to
    install and use the Software on the number of Seats You acquired.
2.2 You may install the Software on one additional computer You own
    (for example a laptop) provided that it is not used at the same
    time as the first installation.
2.3 You may use the Software on render nodes that run the Host
    Application without a user interface, for rendering projects
    prepared under a licensed Seat.
2.4 You may make one copy of the Software for back-up purposes. The
    copy must carry all notices of the original.

3. RESTRICTIONS

3.1 You may not rent, lease, lend, sell, sublicense or otherwise
    distribute the Software, except as this agreement allows.
3.2 You may not modify, translate, adapt, decompile, disassemble or
    reverse engineer the Software, except to the extent that the law
    applicable to You expressly allows it despite this restriction.
3.3 You may not remove or alter any notice of copyright, trademark or
    licence in the Software or in this text.
3.4 You may not use the Software to build a product that competes
    with it by copying its behaviour from its object code.
3.5 You may not circumvent any licence check the Software contains.

4. OWNERSHIP

4.1 The Software is licensed, not sold. Quorin and its licensors keep
    all rights, title and interest in the Software, including all
    intellectual property rights.
4.2 The third-party components listed in Part B remain the property
    of their owners and are licensed to You under their own terms,
    which prevail over this agreement for those components.

5. YOUR OUTPUT

5.1 Quorin claims no rights in Your Output. You may use, sell and
    distribute Output without restriction and without attribution.
5.2 Your projects, media and parameter settings remain Your own.
    The Software stores its settings in Your projects only as
    parameter values of the Host Application; it keeps no data of
    its own on Your computer and sends nothing over any network.

6. UPDATES AND SUPPORT

6.1 Quorin may, but need not, provide updates. An update is part of
    the Software and is governed by this agreement unless it comes
    with its own terms.
6.2 Support, where offered, is given on a reasonable-effort basis
    through the channels Quorin publishes.
6.3 Projects saved with one version of the Software keep their
    parameter values when opened with a later version.

7. TERM AND TERMINATION

7.1 This agreement is effective until terminated.
7.2 It ends automatically if You fail to comply with any of its
    terms. Quorin need not give notice.
7.3 When it ends You must stop using the Software and destroy all
    copies in Your possession. Sections 4, 5, 8, 9, 10 and 12
    survive termination.

8. LIMITED WARRANTY AND DISCLAIMER

8.1 Quorin warrants for ninety (90) days from purchase that the
    Software performs substantially as described in its
    documentation. Your sole remedy under this warranty is, at
    Quorin's option, repair, replacement or refund of the fee paid.
8.2 EXCEPT AS STATED IN 8.1, THE SOFTWARE IS PROVIDED "AS IS",
    WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT
    NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A
    PARTICULAR PURPOSE AND NON-INFRINGEMENT.
8.3 Quorin does not warrant that the Software is free of errors, that
    it runs without interruption, or that it works with every version
    of every Host Application, graphics driver or GPU.

9. LIMITATION OF LIABILITY

9.1 TO THE EXTENT PERMITTED BY LAW, IN NO EVENT SHALL QUORIN OR ITS
    LICENSORS BE LIABLE FOR ANY INDIRECT, INCIDENTAL, SPECIAL,
    CONSEQUENTIAL OR EXEMPLARY DAMAGES, INCLUDING LOST PROFITS, LOST
    DATA, LOST RENDER TIME OR BUSINESS INTERRUPTION, ARISING OUT OF
    THE USE OF OR INABILITY TO USE THE SOFTWARE, EVEN IF ADVISED OF
    THE POSSIBILITY OF SUCH DAMAGES.
9.2 QUORIN'S TOTAL LIABILITY UNDER THIS AGREEMENT SHALL NOT EXCEED
    THE AMOUNT YOU PAID FOR THE SOFTWARE.
9.3 Some jurisdictions do not allow these exclusions; in those the
    limits above apply to the greatest extent the law permits.

10. EXPORT

10.1 You shall comply with all export laws and regulations that apply
     to the Software and shall not export it to any destination or
     person where such export is prohibited.

11. TRANSFER

11.1 You may transfer Your licence once, in full, to another party who
     accepts this agreement, provided You keep no copy and notify
     Quorin of the transfer.
11.2 Licences acquired at an educational or trial rate may not be
     transferred.

12. GOVERNING LAW

12.1 This agreement is governed by the laws of the place where Quorin
     has its registered seat, without regard to its conflict-of-law
     rules. The United Nations Convention on Contracts for the
     International Sale of Goods does not apply.
12.2 If any provision is held unenforceable, the rest of the agreement
     remains in effect and the provision is reformed to the minimum
     extent needed to make it enforceable.

13. ENTIRE AGREEMENT

13.1 This agreement, together with the terms of the components in
     Part B, is the entire agreement between You and Quorin about the
     Software and supersedes all prior statements about it.
13.2 No waiver of any term is effective unless given in writing.

14. TRIAL AND EDUCATIONAL LICENCES

14.1 A trial licence lets You evaluate the Software for the period
     Quorin states when it is issued. Output made under a trial
     licence may carry a visible mark.
14.2 A trial licence may not be used for commercial work, and no
     warranty under section 8.1 applies to it.
14.3 An educational licence may be used only by students, teachers
     and staff of an accredited institution, for study and teaching.
14.4 When a trial or educational licence ends, the Software may stop
     rendering its effect until a full licence is entered; Your
     projects and their parameter values are not changed by this.

15. GRAPHICS HARDWARE AND DRIVERS

15.1 The Software can render on a graphics processor offered by the
     Host Application. Whether it does so depends on the hardware,
     the driver and the Host Application's settings.
15.2 When a graphics processor cannot be used, the Software renders
     the same frame on the central processor. Render times may then
     be longer; the result is meant to be the same within the
     precision of each path.
15.3 Graphics drivers and runtimes are supplied by their makers under
     their own terms and are not part of the Software.

16. PRIVACY

16.1 The Software collects no personal data, contains no analytics
     and makes no network connection.
16.2 Any licence activation that Quorin may offer is governed by the
     privacy statement published with it.

17. AUDIT

17.1 An organisation licensing more than five Seats shall, on
     reasonable written request and not more than once a year,
     confirm in writing the number of Seats in use.
17.2 If more Seats are in use than were acquired, the organisation
     shall acquire the missing Seats at the price then current.

18. NOTICES

18.1 Notices to Quorin are to be sent to the address published with
     the Software. Notices to You may be sent to the address You gave
     when You acquired the licence.
18.2 A notice takes effect when it is received.

19. ACCEPTANCE

19.1 By installing, copying or using the Software You accept this
     agreement. If You accept it on behalf of an organisation, You
     confirm that You are authorised to bind that organisation.
19.2 If You acquired the Software through a reseller, the reseller is
     not entitled to change this agreement or to give any warranty
     on Quorin's behalf.

20. LANGUAGE AND INTERPRETATION

20.1 This agreement is written in English. A translation is given for
     convenience only; where they differ, the English text prevails.
20.2 Headings are for reference and do not affect the meaning of the
     sections under them. "Including" means including without
     limitation.
20.3 References to the Host Application name the application only to
     describe where the Software runs; they imply no endorsement by,
     or affiliation with, its publisher.

)KXL"
    R"KXL(------------------------------------------------------------------------
PART B. THIRD-PARTY NOTICES
------------------------------------------------------------------------

The Software contains or is derived from the components below. Each
is used under the licence reproduced or named with it.

B.1 Lumen Glass (core glass look)
---------------------------------

The refraction, dispersion, Fresnel and highlight model of the
Software is based on the open-source Lumen Glass project.

Copyright (c) the Lumen Glass contributors

MIT License

Permission is hereby granted, free of charge, to any person obtaining
a copy of this software and associated documentation files (the
"Software"), to deal in the Software without restriction, including
without limitation the rights to use, copy, modify, merge, publish,
distribute, sublicense, and/or sell copies of the Software, and to
permit persons to whom the Software is furnished to do so, subject to
the following conditions:

The above copyright notice and this permission notice shall be
included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND,
EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS
BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN
ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.

B.2 Clipper (polygon clipping)
------------------------------

The union of Self Layer outlines uses the Clipper polygon clipping
library.

Copyright (c) the Clipper authors

Distributed under the Boost Software License, Version 1.0, reproduced
in B.3 below.

B.3 Boost (Boost.Preprocessor)
------------------------------

The GPU kernel source is expanded at build time with the Boost
Preprocessor library.

Boost Software License - Version 1.0 - August 17th, 2003

Permission is hereby granted, free of charge, to any person or
organization obtaining a copy of the software and accompanying
documentation covered by this license (the "Software") to use,
reproduce, display, distribute, execute, and transmit the Software,
and to prepare derivative works of the Software, and to permit
third-parties to whom the Software is furnished to do so, all subject
to the following:

The copyright notices in the Software and this entire statement,
including the above license grant, this restriction and the following
disclaimer, must be included in all copies of the Software, in whole
or in part, and all derivative works of the Software, unless such
copies or derivative works are solely in the form of
machine-executable object code generated by a source language
processor.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND,
EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE, TITLE AND
NON-INFRINGEMENT. IN NO EVENT SHALL THE COPYRIGHT HOLDERS OR ANYONE
DISTRIBUTING THE SOFTWARE BE LIABLE FOR ANY DAMAGES OR OTHER
LIABILITY, WHETHER IN CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT
OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
THE SOFTWARE.

B.4 Rounded-box distance function
---------------------------------

The signed distance of a rounded box follows the formulation
published by Teodor Vask.

Copyright (c) Teodor Vask

Used under the MIT License; the licence text is reproduced in B.1
above, with "the Lumen Glass contributors" read as "Teodor Vask".

B.5 Host effect SDK
-------------------

The Software is built with the effect plug-in SDK of the Host
Application. The SDK is the property of its publisher and is used
under the SDK licence agreement that accompanies it. That agreement
permits developers to build and distribute plug-ins for the Host
Application; it grants You no rights in the SDK itself, and its
publisher gives no warranty and accepts no liability for the
Software.

)KXL"
    R"KXL(------------------------------------------------------------------------
PART C. CONTACT
------------------------------------------------------------------------

Questions about this agreement or the notices above can be sent to
Quorin through the contact details published with the Software.
Please quote the version and build shown by the Info button.

========================================================================
                        End of Licence and Notices
========================================================================
)KXL";

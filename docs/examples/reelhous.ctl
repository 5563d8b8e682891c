C:\FILES\
C:\NODE1\DOWNLOAD\
/usr/lib/reelhouse/
/usr/lib/reelhouse/
1

C:\DATA\USERS.DAT
C:\NODE1\DOOR.SYS
C:\NODE1
C:\DATA

; A sample reelhous.ctl for node 1 of a board whose drive C: is the
; board folder (REELHOUSE_DRIVES=C=/srv/bbs). The door reads the first ten
; lines only, by their place, so these notes can follow them.
;
;  1  the folder of the catalogue FILELIST.DAT, ending in \ (shared by
;     every node; make it with listedit)
;  2  the download folder, ending in \: the restored copy lands here; each
;     node needs its own
;  3  the folder of the tape program TAPE
;  4  the folder of the protocol driver dsz
;     (3 and 4: the installed tools' folder, <prefix>/lib/reelhouse/, a
;     host path the door takes as it is; installed with --prefix
;     /usr/local they and COMSPEC name /usr/local/lib/reelhouse/)
;  5  the port number dsz is told
;  6  not used: write anything or leave it empty, but keep the line
;  7  the full path of the board's USERS.DAT (shared by every node)
;  8  the drop file the board writes, whose caller update credits: its
;     tenth line is the name (the sixth of a DOOR32.SYS, the fourth of a
;     BBSDEV.DRP)
;  9  the node's home folder, where this file lies and the door starts
; 10  the folder of USERS.DAT
;
; A second node has its own home (C:\NODE2 with its own reelhous.ctl)
; naming C:\NODE2\DOWNLOAD\ and its own drop file, and the same lines 1,
; 3, 4, 7 and 10.

-- Tables of velto's `database` output, for MySQL or MariaDB (schema version 107).
--
-- Load it into an empty database:  mariadb DBNAME < create_mysql.sql
--
-- Every table is InnoDB, so that an event whose rows cannot all be written is
-- rolled back whole.  Each event row is keyed by (sid, cid): the sensor that
-- wrote it and the sensor's event counter; the header, option and payload rows
-- of an event carry the same pair.  Columns that the fast detail level leaves
-- out, and signature fields an event does not have (looked up with IS NULL),
-- may be NULL.
--
-- Texts that come from rules and packets (messages, classification and
-- reference names, interface and filter texts) are binary strings: they are
-- stored byte for byte whatever their encoding, and compared exactly, so two
-- messages that differ only in letter case are two signatures.

CREATE TABLE `schema` (
    vseq            INT UNSIGNED NOT NULL,
    ctime           DATETIME     NOT NULL,
    PRIMARY KEY (vseq)
) ENGINE=InnoDB;
INSERT INTO `schema` (vseq, ctime) VALUES (107, NOW());

-- One row per running engine: its name (the sensor_name setting, or host name
-- and interface), interface, capture filter and output settings.  last_cid is
-- the last event id it handed out when it stopped.
CREATE TABLE sensor (
    sid             INT UNSIGNED      NOT NULL AUTO_INCREMENT,
    hostname        VARBINARY(1024)   NOT NULL,
    interface       VARBINARY(255)    NOT NULL,
    filter          BLOB,
    detail          TINYINT UNSIGNED  NOT NULL,
    encoding        TINYINT UNSIGNED  NOT NULL,
    last_cid        INT UNSIGNED      NOT NULL DEFAULT 0,
    PRIMARY KEY (sid)
) ENGINE=InnoDB;

-- A rule's message is at most 2047 bytes.
CREATE TABLE signature (
    sig_id          INT UNSIGNED      NOT NULL AUTO_INCREMENT,
    sig_name        VARBINARY(2048)   NOT NULL,
    sig_class_id    INT UNSIGNED,
    sig_priority    INT UNSIGNED,
    sig_rev         INT UNSIGNED,
    sig_sid         INT UNSIGNED,
    sig_gid         INT UNSIGNED,
    PRIMARY KEY (sig_id),
    KEY sig_name_idx (sig_name(255)),
    KEY sig_sid_idx (sig_sid, sig_gid)
) ENGINE=InnoDB;

CREATE TABLE sig_class (
    sig_class_id    INT UNSIGNED      NOT NULL AUTO_INCREMENT,
    sig_class_name  VARBINARY(255)    NOT NULL,
    PRIMARY KEY (sig_class_id),
    KEY sig_class_name_idx (sig_class_name)
) ENGINE=InnoDB;

CREATE TABLE reference_system (
    `ref_system_id` INT UNSIGNED      NOT NULL AUTO_INCREMENT,
    ref_system_name VARBINARY(255)    NOT NULL,
    PRIMARY KEY (`ref_system_id`),
    KEY ref_system_name_idx (ref_system_name)
) ENGINE=InnoDB;

-- Reference tags are shorter than 100 bytes.  (ref_system_id is quoted where
-- a column is declared: MariaDB also knows the word as a column attribute.)
CREATE TABLE reference (
    ref_id          INT UNSIGNED      NOT NULL AUTO_INCREMENT,
    `ref_system_id` INT UNSIGNED      NOT NULL,
    ref_tag         VARBINARY(100)    NOT NULL,
    PRIMARY KEY (ref_id),
    KEY ref_tag_idx (`ref_system_id`, ref_tag)
) ENGINE=InnoDB;

-- The references of a signature, ref_seq counting from 1 in rule order.
CREATE TABLE sig_reference (
    sig_id          INT UNSIGNED      NOT NULL,
    ref_seq         INT UNSIGNED      NOT NULL,
    ref_id          INT UNSIGNED      NOT NULL,
    PRIMARY KEY (sig_id, ref_seq)
) ENGINE=InnoDB;

CREATE TABLE event (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    signature       INT UNSIGNED      NOT NULL,
    timestamp       DATETIME          NOT NULL,
    PRIMARY KEY (sid, cid),
    KEY signature_idx (signature),
    KEY timestamp_idx (timestamp)
) ENGINE=InnoDB;

-- Addresses are 32-bit numbers (INET_NTOA gives the dotted form); ip_flags is
-- 1 for a fragment, ip_off the fragment offset in 8-byte units.
CREATE TABLE iphdr (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    ip_src          INT UNSIGNED      NOT NULL,
    ip_dst          INT UNSIGNED      NOT NULL,
    ip_ver          TINYINT UNSIGNED,
    ip_hlen         TINYINT UNSIGNED,
    ip_tos          TINYINT UNSIGNED,
    ip_len          SMALLINT UNSIGNED,
    ip_id           SMALLINT UNSIGNED,
    ip_flags        TINYINT UNSIGNED,
    ip_off          SMALLINT UNSIGNED,
    ip_ttl          TINYINT UNSIGNED,
    ip_proto        TINYINT UNSIGNED  NOT NULL,
    ip_csum         SMALLINT UNSIGNED,
    PRIMARY KEY (sid, cid),
    KEY ip_src_idx (ip_src),
    KEY ip_dst_idx (ip_dst)
) ENGINE=InnoDB;

CREATE TABLE tcphdr (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    tcp_sport       SMALLINT UNSIGNED NOT NULL,
    tcp_dport       SMALLINT UNSIGNED NOT NULL,
    tcp_seq         INT UNSIGNED,
    tcp_ack         INT UNSIGNED,
    tcp_off         TINYINT UNSIGNED,
    tcp_res         TINYINT UNSIGNED,
    tcp_flags       TINYINT UNSIGNED  NOT NULL,
    tcp_win         SMALLINT UNSIGNED,
    tcp_csum        SMALLINT UNSIGNED,
    tcp_urp         SMALLINT UNSIGNED,
    PRIMARY KEY (sid, cid),
    KEY tcp_dport_idx (tcp_dport)
) ENGINE=InnoDB;

CREATE TABLE udphdr (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    udp_sport       SMALLINT UNSIGNED NOT NULL,
    udp_dport       SMALLINT UNSIGNED NOT NULL,
    udp_len         SMALLINT UNSIGNED,
    udp_csum        SMALLINT UNSIGNED,
    PRIMARY KEY (sid, cid),
    KEY udp_dport_idx (udp_dport)
) ENGINE=InnoDB;

-- icmp_id and icmp_seq are NULL when fewer than 8 ICMP bytes were captured.
CREATE TABLE icmphdr (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    icmp_type       TINYINT UNSIGNED  NOT NULL,
    icmp_code       TINYINT UNSIGNED  NOT NULL,
    icmp_csum       SMALLINT UNSIGNED,
    icmp_id         SMALLINT UNSIGNED,
    icmp_seq        SMALLINT UNSIGNED,
    PRIMARY KEY (sid, cid),
    KEY icmp_type_idx (icmp_type)
) ENGINE=InnoDB;

-- One row per IP option (opt_proto 0) and TCP option (opt_proto 6), optid
-- counting from 0; opt_data in upper-case hex, or base64 with that encoding.
CREATE TABLE opt (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    optid           TINYINT UNSIGNED  NOT NULL,
    opt_proto       TINYINT UNSIGNED  NOT NULL,
    opt_code        TINYINT UNSIGNED  NOT NULL,
    opt_len         SMALLINT UNSIGNED NOT NULL,
    opt_data        TEXT CHARACTER SET ascii COLLATE ascii_bin,
    PRIMARY KEY (sid, cid, opt_proto, optid)
) ENGINE=InnoDB;

-- The payload in the sensor's encoding: upper-case hex (up to 131070
-- characters for a 65535-byte payload), base64, or printable text.
CREATE TABLE data (
    sid             INT UNSIGNED      NOT NULL,
    cid             INT UNSIGNED      NOT NULL,
    data_payload    MEDIUMTEXT CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
    PRIMARY KEY (sid, cid)
) ENGINE=InnoDB;

/* Back-office tables that the exchange converter reads.
   Run by tools/db/create-db.sh in a fresh WIN1251 database (dialect 3). */

/* The back office keeps its flags in a SMALLINT 0/1 domain; the converter
   also accepts native BOOLEAN columns (EXS_MAILBOX.NO_ZIP is one). */
create domain DM_BOOLEAN as smallint default 0 check (value is null or value in (0, 1));

create role ADMROLE;

/* The pharmacy or head office that owns the database: one row. */
create table ORGANIZATION (
  PRED_ID   integer not null,
  NODE_ID   integer not null,
  NAME      varchar(120),
  ISOFFICE  DM_BOOLEAN,
  SYSVERNO  integer,
  constraint PK_ORGANIZATION primary key (PRED_ID, NODE_ID)
);

/* Exchange mailboxes: local folder and FTP access of a supplier slot. */
create table EXS_MAILBOX (
  MBOX_ID    integer not null,
  NAME       varchar(60),
  DIR        varchar(255),
  FTP_SRV    varchar(60),
  FTP_LOGON  varchar(40),
  FTP_PASS   varchar(40),
  FTP_DIR    varchar(200),
  NO_ZIP     boolean,
  constraint PK_EXS_MAILBOX primary key (MBOX_ID)
);

/* Partners; suppliers carry their exchange identifier and dictionary kind. */
create table PARTNERS (
  PARTNER_ID   integer not null,
  NAME         varchar(120),
  EXS_ID       varchar(40),
  CODETYPE     smallint,
  PARTNERTYPE  smallint,
  constraint PK_PARTNERS primary key (PARTNER_ID)
);
create index IX_PARTNERS_EXS_ID on PARTNERS (EXS_ID);

/* Executables for the self-update; several rows may share a name. */
create table UPD_EXE (
  UPD_ID       integer not null,
  EXE_NAME     varchar(40) not null,
  EXE_VERSION  varchar(20),
  EXE_FILE     blob sub_type binary,
  constraint PK_UPD_EXE primary key (UPD_ID)
);

grant all on ORGANIZATION to ADMROLE;
grant all on EXS_MAILBOX to ADMROLE;
grant all on PARTNERS to ADMROLE;
grant all on UPD_EXE to ADMROLE;

commit;

/* The back office's pharmacies (nodes), their departments and the firms the
   departments belong to, as far as the marketplace adapter matches them with
   the marketplace's stores (by the firms' tax numbers). Run after
   020-documents.sql. Supplier rows of the marketplace live in PARTNERS
   (EXS_ID 'ФАРМЗАКАЗ' followed by the distributor's id, PARTNERTYPE 2). */

create table NODES (
  NODE_ID    integer not null,
  NODE_NAME  varchar(60),
  constraint PK_NODES primary key (NODE_ID)
);

create table FIRMS (
  FIRM_ID  integer not null,
  NAME     varchar(120),
  INN      varchar(12),
  constraint PK_FIRMS primary key (FIRM_ID)
);

create table DEPARTMENT (
  DEP_ID   integer not null,
  NODE_ID  integer not null,
  FIRM_ID  integer not null,
  NAME     varchar(60),
  constraint PK_DEPARTMENT primary key (DEP_ID),
  constraint FK_DEPARTMENT_NODE foreign key (NODE_ID) references NODES (NODE_ID),
  constraint FK_DEPARTMENT_FIRM foreign key (FIRM_ID) references FIRMS (FIRM_ID)
);

grant all on NODES to ADMROLE;
grant all on FIRMS to ADMROLE;
grant all on DEPARTMENT to ADMROLE;

commit;
